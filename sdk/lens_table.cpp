// The lens table and its curves.
#include "sdk/lens_table.h"

#include <cmath>
#include <initializer_list>

namespace pharnox {

namespace {

using Coefficients = std::array<double, 7>;

// Curves measured at one focal length of a zoom lens. Its other focal
// lengths take the same curve scaled by the square root of the focal-length
// ratio: a longer focal length needs a longer focus travel for the same
// change of distance.
std::vector<FocusCurveRow> scaledRows(uint16_t baseFocal, const Coefficients& base,
                                      std::initializer_list<uint16_t> focals)
{
    std::vector<FocusCurveRow> rows;
    rows.reserve(focals.size());
    for (uint16_t f : focals) {
        // Every coefficient, the constant one too, is multiplied by the same factor, so a scaled
        // curve gives k times the base position at any distance. From base 18 to focal length 50,
        // k is sqrt(50 / 18), about 1.667. The base focal length takes exactly 1.0, which leaves
        // its measured values untouched.
        FocusCurveRow row;
        row.focalLength = f;
        const double k = f == baseFocal ? 1.0 : std::sqrt(double(f) / baseFocal);
        for (size_t i = 0; i < base.size(); ++i)
            row.c[i] = base[i] * k;
        rows.push_back(row);
    }
    return rows;
}

// The constant term stands last, in the order evaluateCurve indexes. At x = 100 the terms of this
// curve add up to about 2954.09, so the position is 2954.
constexpr Coefficients kEf50Curve = {-1.340665e-9, 1.285261e-6, -5.001453e-4, 0.1014881, -11.4507, 703.1916, -15843.59};
constexpr Coefficients kEfs1855Curve = {-3.541967e-9, 2.330496e-6, -6.156552e-4, 0.08361256,
                                        -6.193748,    242.6227,    -3048.231};
constexpr Coefficients kEfs18135Curve = {-2.546953e-10, 2.49963211e-07, -9.877782322e-05, 0.02016451434,
                                         -2.269916675,  139.2112535,    -2862.721618};

// Only the zero record has a fixed place: findLens stops there, so a record added after it would
// never be found. The focal lengths given to scaledRows must ascend, because selectCurveRow takes
// the first row that is long enough.
std::vector<LensRecord> buildTable()
{
    // A plain record has no distance range and no rows, so selectCurveRow returns false for it at
    // every focal length.
    auto plain = [](uint16_t id, const char* name) { return LensRecord{id, 0, 0, name, {}}; };
    std::vector<LensRecord> t;
    t.reserve(25);
    t.push_back(plain(50, "Canon EF-S 18-200mm f/3.5-5.6 IS"));
    t.push_back(plain(127, "Tamron 18-200mm f/3.5-6.3 Di II VC (B018)"));
    t.push_back(plain(172, "Sigma 150-600mm f/5-6.3 DG OS HSM|S"));
    t.push_back(plain(237, "Canon EF 24-105mm f/4L IS USM"));
    t.push_back(plain(239, "Canon EF 85mm f/1.2L II USM"));
    // The single row serves each focal length up to 50; a larger one finds no row.
    t.push_back(LensRecord{241, 45, 255, "Canon EF 50mm f/1.2L USM", scaledRows(50, kEf50Curve, {50})});
    t.push_back(plain(250, "Canon EF 24mm f/1.4L II USM"));
    t.push_back(plain(254, "Canon EF 100mm f/2.8L Macro IS USM"));
    t.push_back(plain(488, "Canon EF-S 15-85mm f/3.5-5.6 IS USM"));
    t.push_back(plain(495, "Canon EF 24-70mm f/2.8L II USM"));
    t.push_back(plain(503, "Canon EF 24mm f/2.8 IS USM"));
    t.push_back(plain(504, "Canon EF 24-70mm f/4L IS USM"));
    t.push_back(plain(507, "Canon EF 16-35mm f/4L IS USM"));
    t.push_back(plain(747, "Canon EF 100-400mm f/4.5-5.6L IS II USM"));
    t.push_back(plain(750, "Canon EF 35mm f/1.4L II USM"));
    t.push_back(plain(751, "Canon EF 16-35mm f/2.8L III USM"));
    t.push_back(plain(4143, "Tamron 18-200mm f/3.5-6.3 Di III VC (A14)"));
    // The list has gaps, which selectCurveRow closes upwards: 19 takes the row of 20, 36 that of
    // 37, and 53 that of 55.
    t.push_back(LensRecord{4146, 26, 183, "Canon EF-S 18-55mm f/3.5-5.6 IS STM",
                           scaledRows(18, kEfs1855Curve,
                                      {18, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35,
                                       37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 55})});
    t.push_back(plain(4150, "Canon EF-S 10-18mm f/4.5-5.6 IS STM"));
    t.push_back(plain(4156, "Canon EF 50mm f/1.8 STM"));
    t.push_back(plain(4158, "Canon EF-S 18-55mm f/4-5.6 IS STM"));
    t.push_back(LensRecord{36912, 40, 272, "Canon EF-S 18-135mm f/3.5-5.6 IS USM",
                           scaledRows(18, kEfs18135Curve,
                                      {18,  19,  20,  22,  24,  27,  29,  35,  42,  50,  56,  59,  62,
                                       64,  67,  69,  71,  72,  74,  76,  78,  79,  81,  85,  88,  89,
                                       91,  92,  93,  96,  97,  98,  100, 102, 103, 104, 108, 109, 112,
                                       113, 114, 115, 116, 119, 121, 122, 128, 132, 135})});
    t.push_back(plain(43700, "Canon EF 35mm f/1.4L USM"));
    t.push_back(plain(43718, "Canon EF 50mm f/1.4 USM"));
    t.push_back(LensRecord{});
    return t;
}

// Built by static initialisation, before any thread of the library runs.
const std::vector<LensRecord> kLensTable = buildTable();

}  // namespace

std::span<const LensRecord> lensTable() { return kLensTable; }

const LensRecord* findLens(uint16_t id)
{
    for (const LensRecord& lens : kLensTable) {
        // Stopping before the comparison is what keeps id 0 from matching the terminator.
        if (lens.id == 0)
            break;
        if (lens.id == id)
            return &lens;
    }
    return nullptr;
}

bool selectCurveRow(const LensRecord& lens, uint16_t focalLength, FocusCurveRow* out)
{
    *out = FocusCurveRow{};
    // The rows ascend, so the first one that qualifies is also the nearest at or above the
    // request.
    for (const FocusCurveRow& row : lens.rows) {
        if (row.focalLength >= focalLength) {
            *out = row;
            out->focalLength = focalLength;
            return true;
        }
    }
    return false;
}

// Nothing here limits x. The caller keeps it within the record's minDistance and maxDistance, as a
// polynomial of degree six soon runs away outside the range it was fitted to.
int32_t evaluateCurve(const FocusCurveRow& row, double x)
{
    const auto& c = row.c;
    const double x2 = x * x, x3 = x2 * x, x4 = x3 * x, x5 = x4 * x, x6 = x5 * x;
    // Floating-point sums depend on their order, so regrouping these terms can shift a result that
    // lies next to a whole number by one step after truncation.
    double sum = c[1] * x5;
    sum += c[0] * x6;
    sum += c[2] * x4;
    sum += c[3] * x3;
    sum += c[4] * x2;
    sum += c[5] * x;
    sum += c[6];
    return int32_t(sum);
}

}  // namespace pharnox
