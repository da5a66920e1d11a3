// choiceNames: the names of the detectors, the methods and the resolutions, one table each, and
// the conversions between names and values (see polarcut/polarcut.h). The headless command, the
// server, the Python module and the batch runner all read these.
#include <cstddef>
#include <string>
#include <vector>

#include "polarcut/polarcut.h"

namespace polarcut {

namespace {

template <typename E>
struct Named
{
    E value;
    const char* name;
};

// In the order of the enums; messages list the choices in this order.
constexpr Named<Detector> kDetectors[] = {{Detector::CGTG, "cgtg"}, {Detector::BG, "bg"}, {Detector::Sobel, "sobel"}};
constexpr Named<Method> kMethods[] = {{Method::Polar, "polar"}, {Method::Refined, "refined"}};
constexpr Named<Resolution> kResolutions[] = {{Resolution::Auto, "auto"}, {Resolution::Full, "full"}};

template <typename E, std::size_t N>
std::vector<std::string> namesOf(const Named<E> (&table)[N])
{
    std::vector<std::string> names;
    for (const Named<E>& n : table)
        names.push_back(n.name);
    return names;
}

// The value called `name`; false when there is none.
template <typename E, std::size_t N>
bool valueNamed(const Named<E> (&table)[N], const std::string& name, E& value)
{
    for (const Named<E>& n : table)
        if (name == n.name) {
            value = n.value;
            return true;
        }
    return false;
}

// The name of `value`; null for a value outside the table.
template <typename E, std::size_t N>
const char* nameOf(const Named<E> (&table)[N], E value)
{
    for (const Named<E>& n : table)
        if (n.value == value)
            return n.name;
    return nullptr;
}

}  // namespace

const std::vector<std::string>& detectorNames()
{
    static const std::vector<std::string> names = namesOf(kDetectors);
    return names;
}

const std::vector<std::string>& methodNames()
{
    static const std::vector<std::string> names = namesOf(kMethods);
    return names;
}

const std::vector<std::string>& resolutionNames()
{
    static const std::vector<std::string> names = namesOf(kResolutions);
    return names;
}

std::string choiceList(const std::vector<std::string>& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text;
}

Detector detectorNamed(const std::string& name)
{
    Detector d;
    if (!valueNamed(kDetectors, name, d))
        throw Error("unknown edge detector '" + name + "': " + choiceList(detectorNames()));
    return d;
}

std::string detectorName(Detector d)
{
    const char* name = nameOf(kDetectors, d);
    if (name == nullptr)
        throw Error("unknown edge detector");
    return name;
}

Method methodNamed(const std::string& name)
{
    Method m;
    if (!valueNamed(kMethods, name, m))
        throw Error("unknown method '" + name + "': use " + choiceList(methodNames()));
    return m;
}

std::string methodName(Method m)
{
    const char* name = nameOf(kMethods, m);
    if (name == nullptr)
        throw Error("unknown method");
    return name;
}

Resolution resolutionNamed(const std::string& name)
{
    Resolution r;
    if (!valueNamed(kResolutions, name, r))
        throw Error("unknown resolution '" + name + "': use " + choiceList(resolutionNames()));
    return r;
}

std::string resolutionName(Resolution r)
{
    const char* name = nameOf(kResolutions, r);
    if (name == nullptr)
        throw Error("unknown resolution");
    return name;
}

}  // namespace polarcut
