// The lens database: look-up by id, the choice of a curve row for a focal
// length, and the curves' motor positions at given working distances.
#include "sdk/lens_table.h"

#include <gtest/gtest.h>

namespace pharnox {
namespace {

// The table ends with a record of id 0 that counts towards its size, so 25 records hold 24 lenses.
// Looking up id 0 has to give null even though a record with that id is there.
TEST(LensTable, FindsLensesByIdAndNeverTheEndRecord)
{
    EXPECT_EQ(findLens(0), nullptr);
    EXPECT_EQ(findLens(1), nullptr);
    ASSERT_NE(findLens(241), nullptr);
    EXPECT_STREQ(findLens(241)->name, "Canon EF 50mm f/1.2L USM");
    EXPECT_EQ(lensTable().size(), 25u);
    EXPECT_EQ(lensTable().back().id, 0);
}

TEST(LensTable, CurvesCoverTheirLensesFocalLengthsInAscendingOrder)
{
    struct Case {
        uint16_t id;
        size_t rows;
        uint16_t minDistance, maxDistance;
    };
    // Lens 50 has a record but no curve rows: its distances are 0 and both inner loops run zero
    // times.
    for (const Case c : {Case{241, 1, 45, 255}, Case{4146, 34, 26, 183}, Case{36912, 49, 40, 272}, Case{50, 0, 0, 0}}) {
        const LensRecord* lens = findLens(c.id);
        ASSERT_NE(lens, nullptr);
        EXPECT_EQ(lens->rows.size(), c.rows) << c.id;
        EXPECT_EQ(lens->minDistance, c.minDistance);
        EXPECT_EQ(lens->maxDistance, c.maxDistance);
        // The strict comparison also rules out two rows of one focal length, which a first-match
        // search could not tell apart.
        for (size_t i = 1; i < lens->rows.size(); ++i)
            EXPECT_LT(lens->rows[i - 1].focalLength, lens->rows[i].focalLength);
        // Farther is farther along the travel over the calibrated range.
        for (const FocusCurveRow& row : lens->rows)
            EXPECT_LT(evaluateCurve(row, lens->minDistance), evaluateCurve(row, lens->maxDistance)) << row.focalLength;
    }
    EXPECT_DOUBLE_EQ(findLens(36912)->rows.front().c[0], -2.546953e-10);
}

TEST(LensTable, SelectsTheFirstRowAtOrAboveTheFocalLength)
{
    struct Case {
        uint16_t id, focal;
        bool found;
        uint16_t sourceFocal;
    };
    // For lens 4146, 36 has no row of its own and takes 37, 10 lies below the first row and takes
    // 18, and 56 lies above the last row and finds nothing.
    for (const Case c : {Case{4146, 36, true, 37}, Case{4146, 56, false, 0}, Case{4146, 18, true, 18},
                         Case{4146, 10, true, 18}, Case{36912, 133, true, 135}, Case{50, 50, false, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.id << " at " << c.focal);
        const LensRecord* lens = findLens(c.id);
        ASSERT_NE(lens, nullptr);
        FocusCurveRow row;
        // A non-zero start value shows that a failed selection clears the caller's row instead of
        // leaving it as it was.
        row.c[3] = 5;
        EXPECT_EQ(selectCurveRow(*lens, c.focal, &row), c.found);
        if (!c.found) {
            EXPECT_EQ(row.focalLength, 0);
            EXPECT_EQ(row.c, (std::array<double, 7>{}));
            continue;
        }
        // The result carries the requested focal length, not the source row's: asking for 36 gives
        // 36 with the coefficients of row 37.
        EXPECT_EQ(row.focalLength, c.focal);
        const FocusCurveRow* source = nullptr;
        for (const FocusCurveRow& r : lens->rows) {
            if (r.focalLength == c.sourceFocal)
                source = &r;
        }
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(row.c, source->c);
    }
}

TEST(LensTable, CurvesGiveTheCalibratedMotorPositions)
{
    struct Case {
        uint16_t id, focal;
        double distance;
        int32_t position;
    };
    // The distances 45 and 255, and 26 and 183, are the ends of the two lenses' calibrated ranges.
    for (const Case c : {Case{241, 50, 45, 35}, Case{241, 50, 100, 2954}, Case{241, 50, 255, 4129},
                         Case{4146, 18, 26, 287}, Case{4146, 18, 183, 1155}}) {
        FocusCurveRow row;
        ASSERT_TRUE(selectCurveRow(*findLens(c.id), c.focal, &row));
        EXPECT_EQ(evaluateCurve(row, c.distance), c.position) << c.id << " at " << c.distance;
    }
}

}  // namespace
}  // namespace pharnox
