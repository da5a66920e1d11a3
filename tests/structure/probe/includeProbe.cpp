// A source the structure tests compile in the context of one module of the library: with that
// module's include path and flags. PROBE_ALLOWED names a header the module may include, so the
// probe compiles as it stands; PROBE_FORBIDDEN, when defined, names one it may not include, and
// then the compile must fail because that header is not found.
#include PROBE_ALLOWED
#ifdef PROBE_FORBIDDEN
#include PROBE_FORBIDDEN
#endif

int polarcutIncludeProbe()
{
    return 0;
}
