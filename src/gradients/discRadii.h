// discRadii: the radii of the half-discs over which the oriented gradients compare histograms,
// as fractions of the image's diagonal sqrt(h*h + w*w): 0.01 for the L* channel and for the
// brightness, 0.02 for a* and b* and for the textons (6.4 and 12.8 pixels for a 640 x 480 image).
// The detectors use them, and the programs report them in pixels.
#pragma once

/// Colour gradient, channels L*, a*, b* in this order.
constexpr double kColourRadius[3] = {0.01, 0.02, 0.02};
/// Brightness gradient.
constexpr double kBrightnessRadius = 0.01;
/// Texture (texton) gradient.
constexpr double kTextureRadius = 0.02;
