// Control points of the built-in pseudo-colour maps. "Winter", "Parula" and
// the three single-channel ramps are given point by point; the others are
// generated at compile time, either from their defining formula (the HSV
// wheels, "Jet", "Hot", "Pink" and the linear ramps) or by linear
// interpolation through evenly spaced anchor colours that trace the map, the
// first and last anchors being its exact end points.
#include "imaging/color_map_table.h"

namespace pharnox {
namespace {

// Builds the colour curves as compile-time constants and lists them in a table of pointers. A
// curve starts as a formula of t in 0..1 or as nine anchor colours; fromFunction() or
// fromAnchors() samples it at N even steps in double and stores floats in a Points<N>, one array
// per channel. entry() wraps a Points in a ColorMapEntry that points into those arrays, and
// ColorMapTable collects the entries. The table owns no samples, so the arrays behind it must be
// namespace-scope constants.
struct Rgb {
    double r, g, b;
};

template <int N> struct Points {
    std::array<float, N> r{}, g{}, b{};
};

constexpr double clamp01(double v)
{
    return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
}

constexpr double absolute(double v)
{
    return v < 0.0 ? -v : v;
}

// Newton's iteration, usable in constant expressions. Starting at the larger of v and 1 puts x at
// or above the root, so the steps move down towards it: for v = 0.25, x goes 1, 0.625, 0.5125 and
// on to 0.5.
constexpr double squareRoot(double v)
{
    // Zero needs its own exit: the loop would only halve x 64 times and leave a tiny positive
    // value.
    if (v <= 0.0)
        return 0.0;
    double x = v > 1.0 ? v : 1.0;
    for (int i = 0; i < 64; ++i)
        x = 0.5 * (x + v / x);
    return x;
}

// Piecewise-linear function through the points (x, y), x ascending from 0 to 1.
template <std::size_t K> constexpr double piecewise(double t, const double (&xy)[K][2])
{
    // Takes the first segment whose right end is not below t; t past the last x gives the last y.
    // The x values must rise strictly, since their difference is the divisor. With kBoneRed, t =
    // 0.5 gives 0.652778 * 0.5 / 0.746032 = 0.4375.
    for (std::size_t i = 1; i < K; ++i)
        if (t <= xy[i][0])
            return xy[i - 1][1] + (xy[i][1] - xy[i - 1][1]) * (t - xy[i - 1][0]) / (xy[i][0] - xy[i - 1][0]);
    return xy[K - 1][1];
}

// Fully saturated colour of hue h in degrees (0..360).
constexpr Rgb hsv(double h)
{
    // The whole part of h / 60 picks the sector and f is the place within it, where one channel
    // rises or falls while the others stay at 0 and 1. h = 90 gives sector 1, f = 0.5 and the
    // colour {0.5, 1, 0}.
    const double s = h / 60.0;
    const int sector = int(s) % 6;
    const double f = s - int(s);
    // A hue of 360 is forced to sector 0 with green at 0, so the wheel closes on the red of hue 0.
    switch (h >= 360.0 ? 0 : sector) {
    case 0: return {1, h >= 360.0 ? 0 : f, 0};
    case 1: return {1 - f, 1, 0};
    case 2: return {0, 1, f};
    case 3: return {0, 1 - f, 1};
    case 4: return {f, 0, 1};
    default: return {1, 0, 1 - f};
    }
}

// Samples f at t = j / (N - 1), so the end points are exactly f(0) and f(1). N must be at least 2,
// or the division is by zero.
template <int N, typename F> constexpr Points<N> fromFunction(F f)
{
    Points<N> p;
    for (int j = 0; j < N; ++j) {
        const Rgb c = f(double(j) / double(N - 1));
        p.r[j] = float(c.r);
        p.g[j] = float(c.g);
        p.b[j] = float(c.b);
    }
    return p;
}

template <int N, std::size_t K> constexpr Points<N> fromAnchors(const Rgb (&a)[K])
{
    Points<N> p;
    for (int j = 0; j < N; ++j) {
        // The last point takes the last anchor directly; interpolating there would give s = K - 1
        // and read a[s + 1] past the end.
        Rgb c = a[K - 1];
        if (j < N - 1) {
            // t counts anchor spans. With 9 anchors and N = 256, j = 100 gives t = 800 / 255 =
            // 3.137, a colour 13.7 percent of the way from a[3] to a[4]. For the sizes used here
            // no inner anchor falls exactly on a control point; the curve passes close to it.
            const double t = double(j) * double(K - 1) / double(N - 1);
            const int s = int(t);
            const double f = t - s;
            c = {a[s].r + (a[s + 1].r - a[s].r) * f, a[s].g + (a[s + 1].g - a[s].g) * f,
                 a[s].b + (a[s + 1].b - a[s].b) * f};
        }
        p.r[j] = float(c.r);
        p.g[j] = float(c.g);
        p.b[j] = float(c.b);
    }
    return p;
}

// The channels rise one after another: red reaches 1 at t = 3/8, green climbs from there to 3/4,
// blue from 3/4 to 1. At t = 0.5 they give 1, 0.333 and 0.
constexpr double hotRed(double t) { return clamp01(t * 8.0 / 3.0); }
constexpr double hotGreen(double t) { return clamp01(t * 8.0 / 3.0 - 1.0); }
constexpr double hotBlue(double t) { return clamp01(t * 4.0 - 3.0); }

constexpr Rgb kSpotAnchors[] = {{63 / 255.0, 67 / 255.0, 77 / 255.0},
                                {0.20, 0.32, 0.60},
                                {0.10, 0.55, 0.80},
                                {0.30, 0.75, 0.60},
                                {0.75, 0.85, 0.30},
                                {1.00, 0.70, 0.20},
                                {1.00, 0.45, 0.30},
                                {1.00, 0.75, 0.70},
                                {1.00, 1.00, 1.00}};
constexpr Rgb kDeepgreenAnchors[] = {{0, 0, 0},          {0.0, 0.2, 0.05},   {0.0, 0.4, 0.15},
                                     {0.1, 0.6, 0.25},   {0.3, 0.75, 0.4},   {0.5, 0.85, 0.55},
                                     {0.7, 0.92, 0.7},   {0.85, 0.96, 0.85}, {1, 1, 1}};
constexpr Rgb kOceanAnchors[] = {{0, 0, 0},       {0, 0.05, 0.15},  {0, 0.15, 0.3},
                                 {0, 0.3, 0.45},  {0, 0.45, 0.6},   {0.15, 0.6, 0.7},
                                 {0.4, 0.75, 0.8}, {0.7, 0.88, 0.9}, {1, 1, 1}};
constexpr Rgb kMagmaAnchors[] = {{0.001462, 0.000466, 0.013866}, {0.100, 0.066, 0.262}, {0.316654, 0.071690, 0.485380},
                                 {0.512, 0.128, 0.507},          {0.716387, 0.214982, 0.475290},
                                 {0.902, 0.330, 0.400},          {0.987, 0.535, 0.382}, {0.996, 0.752, 0.525},
                                 {0.987053, 0.991438, 0.749504}};
constexpr Rgb kInfernoAnchors[] = {{0.001462, 0.000466, 0.013866}, {0.110, 0.050, 0.280}, {0.341, 0.062, 0.429},
                                   {0.540, 0.133, 0.404},          {0.735, 0.216, 0.330}, {0.892, 0.349, 0.193},
                                   {0.978, 0.557, 0.035},          {0.969, 0.780, 0.196},
                                   {0.988362, 0.998364, 0.644924}};
constexpr Rgb kPlasmaAnchors[] = {{0.050383, 0.029803, 0.527975}, {0.285, 0.010, 0.630}, {0.494, 0.012, 0.658},
                                  {0.665, 0.139, 0.586},          {0.798, 0.280, 0.470}, {0.902, 0.416, 0.360},
                                  {0.973, 0.585, 0.252},          {0.994, 0.760, 0.155},
                                  {0.940015, 0.975158, 0.131326}};
constexpr Rgb kViridisAnchors[] = {{0.267004, 0.004874, 0.329415}, {0.282, 0.141, 0.458}, {0.229, 0.322, 0.546},
                                   {0.172, 0.448, 0.558},          {0.128, 0.567, 0.551}, {0.150, 0.680, 0.500},
                                   {0.369, 0.789, 0.383},          {0.678, 0.864, 0.190},
                                   {0.993248, 0.906157, 0.143936}};
constexpr Rgb kCividisAnchors[] = {{0, 0.135112, 0.304751}, {0.10, 0.21, 0.42}, {0.25, 0.30, 0.43},
                                   {0.37, 0.39, 0.45},      {0.49, 0.48, 0.47}, {0.61, 0.58, 0.46},
                                   {0.74, 0.68, 0.43},      {0.87, 0.79, 0.36}, {0.995737, 0.909344, 0.217772}};
constexpr Rgb kTwilightAnchors[] = {{0.88575, 0.850009, 0.887974}, {0.65, 0.70, 0.80}, {0.38, 0.46, 0.73},
                                    {0.37, 0.23, 0.55},            {0.187, 0.078, 0.215}, {0.45, 0.13, 0.30},
                                    {0.70, 0.36, 0.33},            {0.82, 0.63, 0.58},
                                    {0.885712, 0.850022, 0.885725}};
// Apart from rounding, the inner anchors are those of kTwilightAnchors walked backwards from its
// dark middle, so this cycle is dark at both ends and light at its centre.
constexpr Rgb kTwshiftedAnchors[] = {{0.187392, 0.0771021, 0.216189}, {0.37, 0.23, 0.55}, {0.38, 0.46, 0.73},
                                     {0.65, 0.70, 0.80},              {0.886, 0.850, 0.887}, {0.82, 0.63, 0.58},
                                     {0.70, 0.36, 0.33},              {0.45, 0.13, 0.30},
                                     {0.18488, 0.0794257, 0.213077}};
constexpr Rgb kTurboAnchors[] = {{0.18995, 0.07176, 0.23217}, {0.27, 0.42, 0.88}, {0.15, 0.74, 0.92},
                                 {0.20, 0.94, 0.62},          {0.64, 0.99, 0.24}, {0.94, 0.80, 0.22},
                                 {0.98, 0.50, 0.13},          {0.80, 0.20, 0.03}, {0.4796, 0.01583, 0.01055}};

constexpr double kBoneRed[][2] = {{0, 0}, {0.746032, 0.652778}, {1, 1}};
constexpr double kBoneGreen[][2] = {{0, 0}, {0.365079, 0.319444}, {0.746032, 0.777778}, {1, 1}};
constexpr double kBoneBlue[][2] = {{0, 0}, {0.365079, 0.444444}, {1, 1}};

constexpr auto kSpot = fromAnchors<256>(kSpotAnchors);
constexpr auto kSpring = fromFunction<64>([](double t) { return Rgb{1, t, 1 - t}; });
constexpr auto kSummer = fromFunction<64>([](double t) { return Rgb{t, 0.5 + 0.5 * t, 0.4}; });
constexpr auto kAutumn = fromFunction<64>([](double t) { return Rgb{1, t, 0}; });
constexpr auto kBone = fromFunction<64>([](double t) {
    return Rgb{piecewise(t, kBoneRed), piecewise(t, kBoneGreen), piecewise(t, kBoneBlue)};
});
// Three equal trapezoids centred on t = 0.25 for blue, 0.5 for green and 0.75 for red, each 1
// within 0.125 of its centre and 0 from 0.375 away. At t = 0 only blue is on, at 1.5 - 1 = 0.5.
constexpr auto kJet = fromFunction<256>([](double t) {
    return Rgb{clamp01(1.5 - absolute(4 * t - 3)), clamp01(1.5 - absolute(4 * t - 2)), clamp01(1.5 - absolute(4 * t - 1))};
});
constexpr auto kRainbow = fromFunction<64>([](double t) { return hsv(280.0 * t); });
constexpr auto kDeepgreen = fromAnchors<64>(kDeepgreenAnchors);
constexpr auto kOcean = fromAnchors<64>(kOceanAnchors);
constexpr auto kCool = fromFunction<64>([](double t) { return Rgb{t, 1 - t, 1}; });
constexpr auto kHsv = fromFunction<64>([](double t) { return hsv(360.0 * t); });
// Square root of two parts grey ramp and one part hot map. The argument stays in 0..1, so no clamp
// is needed; at t = 0.5 the channels are 0.816, 0.667 and 0.577.
constexpr auto kPink = fromFunction<64>([](double t) {
    return Rgb{squareRoot((2 * t + hotRed(t)) / 3), squareRoot((2 * t + hotGreen(t)) / 3),
               squareRoot((2 * t + hotBlue(t)) / 3)};
});
constexpr auto kHot = fromFunction<64>([](double t) { return Rgb{hotRed(t), hotGreen(t), hotBlue(t)}; });
constexpr auto kMagma = fromAnchors<256>(kMagmaAnchors);
constexpr auto kInferno = fromAnchors<256>(kInfernoAnchors);
constexpr auto kPlasma = fromAnchors<256>(kPlasmaAnchors);
constexpr auto kViridis = fromAnchors<256>(kViridisAnchors);
constexpr auto kCividis = fromAnchors<256>(kCividisAnchors);
constexpr auto kTwilight = fromAnchors<510>(kTwilightAnchors);
constexpr auto kTwshifted = fromAnchors<510>(kTwshiftedAnchors);
constexpr auto kTurbo = fromAnchors<256>(kTurboAnchors);

constexpr float kWinterRed[11] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr float kWinterGreen[11] = {0, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1};
constexpr float kWinterBlue[11] = {1, 0.95f, 0.9f, 0.85f, 0.8f, 0.75f, 0.7f, 0.65f, 0.6f, 0.55f, 0.5f};

constexpr float kParulaRed[9] = {0.2078f, 0.0118f, 0.0784f, 0.0235f, 0.2196f, 0.5725f, 0.851f, 0.9882f, 0.9765f};
constexpr float kParulaGreen[9] = {0.1647f, 0.3882f, 0.5216f, 0.6549f, 0.7255f, 0.749f, 0.7294f, 0.8078f, 0.9843f};
constexpr float kParulaBlue[9] = {0.5294f, 0.8824f, 0.8314f, 0.7765f, 0.6196f, 0.451f, 0.3373f, 0.1804f, 0.0549f};

constexpr float kZero2[2] = {0, 0};
constexpr float kRamp2[2] = {0, 1};

// Keeps pointers into p, so p must outlive the entry; a temporary would leave them dangling. The
// count comes from the array type, while entries written out by hand must state a count that
// matches their arrays.
template <int N> constexpr ColorMapEntry entry(const char* name, const Points<N>& p)
{
    return {name, N, p.r.data(), p.g.data(), p.b.data()};
}

}  // namespace

// Position decides the map number: Spot is 1, Winter 5, Blue 26. Inserting a row renumbers the
// maps after it.
const std::array<ColorMapEntry, kColorMapCount> ColorMapTable = {{
    entry("Spot", kSpot),
    entry("Spring", kSpring),
    entry("Summer", kSummer),
    entry("Autumn", kAutumn),
    {"Winter", 11, kWinterRed, kWinterGreen, kWinterBlue},
    entry("Bone", kBone),
    entry("Jet", kJet),
    entry("Rainbow", kRainbow),
    entry("Deepgreen", kDeepgreen),
    entry("Ocean", kOcean),
    entry("Cool", kCool),
    entry("Hsv", kHsv),
    entry("Pink", kPink),
    entry("Hot", kHot),
    {"Parula", 9, kParulaRed, kParulaGreen, kParulaBlue},
    entry("Magma", kMagma),
    entry("Inferno", kInferno),
    entry("Plasma", kPlasma),
    entry("Viridis", kViridis),
    entry("Cividis", kCividis),
    entry("Twilight", kTwilight),
    entry("Twshifted", kTwshifted),
    entry("Turbo", kTurbo),
    {"Red", 2, kRamp2, kZero2, kZero2},
    {"Green", 2, kZero2, kRamp2, kZero2},
    {"Blue", 2, kZero2, kZero2, kRamp2},
}};

}  // namespace pharnox
