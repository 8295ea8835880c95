#include "animation/flight_path.h"

#include <gtest/gtest.h>

TEST(FlightPathText, TellsThreeDimensionalFlightsFromFlybyScripts) {
    struct Case {
        const char* text;
        bool flight;
    };
    const Case cases[] = {
        {"path_start mode=3d x=0 y=0 z=-1\npath_begin\npath_end\n", true},
        {"# a comment\n\npath_start fps=30 mode=3d\n", true},  // lines before are skipped
        {"  PATH_START MODE=3D\n", true},                      // keywords ignore case
        {"path_start fps=30\npath_start mode=3d\n", false},    // only the first path_start counts
        {"path_start fps=30 x=10\n", false},
        {"zoom 1.5\nmode=3d\n", false},                        // no path_start at all
        {"", false},
        {"# path_start mode=3d\n", false},                     // a comment is not a path_start line
        {"path_start\r\nmode=3d\r\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(qve::isFlight3DScript(c.text), c.flight) << c.text;
}
