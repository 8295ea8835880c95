/*
 * Holds icons as SVG texts that are complete at compile time and looks them up by name. The macros
 * expand to string literals, which the compiler joins with their neighbours inside QV_SVG, so an
 * icon is one constant text. Coordinates refer to an 80 x 80 view box, and later shapes paint over
 * earlier ones, which makes the order inside an icon matter. all pairs the texts with their keys
 * and byName searches that list. tintSvgForDark replaces colours by exact spelling, so #1F2937,
 * #534AB7 and #7F77DD must keep this upper case to follow the dark theme.
 */
#include "app/tool_icons.h"

// Shapes shared by a family of icons, so the language stays consistent: an
// export carries the orange-red download arrow, a play command the purple
// triangle, the parallax icons the double-headed arrow, the flyby icons the
// dotted path.
#define QV_SVG(body) "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80'>" body "</svg>"
// The shaft runs from (62, 44) to (62, 64) and the head meets at (62, 65), so the arrow fills the
// lower right corner. Icons put it last to keep it above their own shapes.
#define QV_DOWNLOAD                                                                                  \
    "<path d='M62 44v20M53 56l9 9 9-9' fill='none' stroke='#D85A30' stroke-width='5' "               \
    "stroke-linecap='round' stroke-linejoin='round'/>"
// A triangle with corners (52, 46), (74, 58) and (52, 70), in the same corner as the download
// arrow, so an icon has room for one or the other. Both of its colours are swapped in dark mode.
#define QV_PLAY "<path d='M52 46l22 12-22 12z' fill='#7F77DD' fill-opacity='0.8' stroke='#534AB7' stroke-width='3' stroke-linejoin='round'/>"
// Relative steps draw the heads: from (16, 32) by (-8, 8) to the tip at (8, 40), and from (52, 32)
// by (8, 8) to (60, 40), the two ends of the shaft.
#define QV_PARALLAX_ARROW                                                                            \
    "<path d='M8 40h52M16 32l-8 8 8 8M52 32l8 8-8 8' fill='none' stroke='#1F2937' stroke-width='4' " \
    "stroke-linecap='round' stroke-linejoin='round'/>"
// Round caps lengthen a dash by half the stroke width at both ends, so the pattern 4 5 shows
// dashes of 7.5 with gaps of 1.5. With a stroke width of 5 the gaps would close.
#define QV_DOTTED_PATH                                                                               \
    "<path d='M8 62C20 20 44 64 66 16' fill='none' stroke='#1F2937' stroke-width='3.5' "             \
    "stroke-dasharray='4 5' stroke-linecap='round'/>"
// Goes first in an icon, so that details land on the body, which spans x 6 to 74 and y 36 to 70;
// the tab at the left rises to y 30.
#define QV_FOLDER                                                                                    \
    "<path d='M6 30h22l5 6h41v34H6z' fill='#5DCAA5' fill-opacity='0.45' stroke='#0F6E56' stroke-width='3.5' " \
    "stroke-linejoin='round'/>"
#define QV_UP_ARROW                                                                                  \
    "<path d='M40 26V4M30 14l10-10 10 10' fill='none' stroke='#0F6E56' stroke-width='5' "            \
    "stroke-linecap='round' stroke-linejoin='round'/>"
// Both arguments must be string literals, since they are joined with the text around them; a
// variable would not compile. The words fill and stroke inside the quotes stay as they are,
// because the preprocessor does not replace parameters within string literals.
#define QV_STAR(fill, stroke)                                                                        \
    "<path d='M40 10l8.8 18 19.8 2.9-14.3 14 3.4 19.7L40 55.3 22.3 64.6l3.4-19.7-14.3-14 19.8-2.9z' " \
    "fill='" fill "' fill-opacity='0.7' stroke='" stroke "' stroke-width='3.5' stroke-linejoin='round'/>"
// The circles shrink from radius 8 to 5 to 3 on the way to the point (60, 20), where the two faint
// lines meet, which gives the impression of depth. The upper left stays free for a sign.
#define QV_PARTICLES                                                                                 \
    "<path d='M6 70L60 20M74 70L60 20' stroke='#1F2937' stroke-opacity='0.3' stroke-width='2'/>"    \
    "<circle cx='22' cy='62' r='8' fill='#5DCAA5'/><circle cx='40' cy='44' r='5' fill='#5DCAA5'/>"   \
    "<circle cx='52' cy='32' r='3' fill='#5DCAA5'/>"

namespace qvicon {

const char* const newFile = QV_SVG(
    "<path d='M16 6h34l14 14v54H16z' fill='#5DCAA5' fill-opacity='0.4' stroke='#1F2937' stroke-width='3.5' stroke-linejoin='round'/>"
    "<path d='M50 6v14h14' fill='none' stroke='#1F2937' stroke-width='3.5' stroke-linejoin='round'/>"
    "<path d='M40 34v26M27 47h26' stroke='#0F6E56' stroke-width='6' stroke-linecap='round'/>");

const char* const openImage = QV_SVG(
    QV_FOLDER
    "<rect x='24' y='42' width='32' height='22' fill='#F4FBF8' stroke='#1F2937' stroke-width='2.5'/>"
    "<circle cx='48' cy='49' r='3.5' fill='#FBBF24'/><path d='M26 62l10-10 8 7 5-4 6 7z' fill='#0F6E56'/>"
    QV_UP_ARROW);

const char* const recent = QV_SVG(
    "<circle cx='40' cy='40' r='32' fill='#5DCAA5' fill-opacity='0.4' stroke='#1F2937' stroke-width='4'/>"
    "<path d='M40 18v22l14 10' fill='none' stroke='#0F6E56' stroke-width='6' stroke-linecap='round' stroke-linejoin='round'/>");

// The stand's round cap reaches 58 + 2 = 60, which is the upper edge of the foot at 62 - 2, so
// they touch. The download arrow overlaps the screen's lower right corner and therefore comes
// last.
const char* const saveView = QV_SVG(
    "<rect x='6' y='8' width='58' height='40' rx='4' fill='#5DCAA5' fill-opacity='0.45' stroke='#1F2937' stroke-width='3.5'/>"
    "<path d='M35 48v10M22 62h26' stroke='#1F2937' stroke-width='4' stroke-linecap='round'/>"
    "<path d='M35 16v22M26 30l9 9 9-9' fill='none' stroke='#0F6E56' stroke-width='5' stroke-linecap='round' stroke-linejoin='round'/>"
    QV_DOWNLOAD);

// The arc of radius 7 spans a chord of 14, exactly a half circle. A change of height needs a
// radius of half the new chord, as in saveProject with 8 and 16.
const char* const loadProject = QV_SVG(
    QV_FOLDER
    "<path d='M34 66V42h10a7 7 0 0 1 0 14H34' fill='none' stroke='#1F2937' stroke-width='5' stroke-linejoin='round'/>"
    QV_UP_ARROW);

const char* const saveProject = QV_SVG(
    "<path d='M8 8h52l12 12v52H8z' fill='#5DCAA5' fill-opacity='0.45' stroke='#1F2937' stroke-width='3.5' stroke-linejoin='round'/>"
    "<rect x='20' y='8' width='34' height='20' fill='#1F2937' fill-opacity='0.8'/>"
    "<path d='M32 66V40h10a8 8 0 0 1 0 16H32' fill='none' stroke='#1F2937' stroke-width='5' stroke-linejoin='round'/>");

const char* const parallaxExport = QV_SVG(
    "<circle cx='26' cy='20' r='7' fill='#EF9F27'/><circle cx='46' cy='20' r='7' fill='#EF9F27'/>"
    QV_PARALLAX_ARROW QV_DOWNLOAD);

// The dots follow the dotted path so that they cover its dashes. flybyPlay repeats these centres
// in another colour, so a changed path or centre concerns both.
const char* const flybyExport = QV_SVG(
    QV_DOTTED_PATH
    "<circle cx='10' cy='60' r='5' fill='#EF9F27'/><circle cx='36' cy='40' r='5' fill='#EF9F27'/><circle cx='64' cy='18' r='5' fill='#EF9F27'/>"
    QV_DOWNLOAD);

const char* const vr180 = QV_SVG(
    "<path d='M8 56a30 30 0 0 1 60 0z' fill='#ED93B1' fill-opacity='0.5' stroke='#1F2937' stroke-width='3.5' stroke-linejoin='round'/>"
    "<path d='M38 22V10M22 30l-8-8M54 30l8-8' stroke='#D85A30' stroke-width='4' stroke-linecap='round'/>"
    "<path d='M4 60h50' stroke='#1F2937' stroke-width='4' stroke-linecap='round'/>"
    QV_DOWNLOAD);

// The left strap uses absolute and the right one relative coordinates, yet they mirror each other
// about x 40: 4, 2 and 6 on the left match 76, 78 and 74 on the right.
const char* const appleSpatial = QV_SVG(
    "<rect x='10' y='26' width='60' height='30' rx='14' fill='#7F77DD' fill-opacity='0.45' stroke='#534AB7' stroke-width='3.5'/>"
    "<circle cx='28' cy='41' r='8' fill='#F4FBF8' stroke='#534AB7' stroke-width='3'/><circle cx='52' cy='41' r='8' fill='#F4FBF8' stroke='#534AB7' stroke-width='3'/>"
    "<path d='M10 36C4 36 2 44 6 50M70 36c6 0 8 8 4 14' fill='none' stroke='#534AB7' stroke-width='3' stroke-linecap='round'/>");

const char* const exit = QV_SVG(
    "<rect x='10' y='6' width='36' height='68' fill='#93C5FD' fill-opacity='0.6' stroke='#1F2937' stroke-width='3.5'/>"
    "<circle cx='38' cy='42' r='3' fill='#1F2937'/>"
    "<path d='M46 40h28M64 30l10 10-10 10' fill='none' stroke='#E24B4A' stroke-width='5' stroke-linecap='round' stroke-linejoin='round'/>");

const char* const rescaleScript = QV_SVG(
    "<rect x='18' y='18' width='44' height='44' fill='none' stroke='#1F2937' stroke-width='3.5'/>"
    "<path d='M18 33h44M18 47h44M33 18v44M47 18v44' stroke='#ED93B1' stroke-width='2'/>"
    "<path d='M14 14L4 4M4 14V4h10M66 66l10 10M76 66v10H66' fill='none' stroke='#D4537E' stroke-width='4' stroke-linecap='round' stroke-linejoin='round'/>");

const char* const blendStars = QV_SVG(
    "<circle cx='30' cy='40' r='22' fill='#5DCAA5' fill-opacity='0.5' stroke='#1F2937' stroke-width='3'/>"
    "<circle cx='50' cy='40' r='22' fill='#378ADD' fill-opacity='0.4' stroke='#1F2937' stroke-width='3'/>"
    "<circle cx='40' cy='30' r='3' fill='#1F2937'/><circle cx='34' cy='48' r='3' fill='#1F2937'/><circle cx='48' cy='46' r='3' fill='#1F2937'/>");

const char* const load3dFlight = QV_SVG(
    QV_PARTICLES
    "<path d='M18 36V8M9 17l9-9 9 9' fill='none' stroke='#0F6E56' stroke-width='5' stroke-linecap='round' stroke-linejoin='round'/>");

const char* const clear3dFlight = QV_SVG(
    QV_PARTICLES
    "<path d='M8 8l22 22M30 8L8 30' stroke='#E24B4A' stroke-width='5' stroke-linecap='round'/>");

// The first two literals form one tag. The space at the end of the first separates the attributes;
// without it the XML would be malformed and the icon would not load.
const char* const colorDepthProfile = QV_SVG(
    "<path d='M40 8C18 8 6 24 6 40s14 32 30 32c6 0 8-4 6-9s0-9 6-9h12c8 0 14-6 14-14C74 22 60 8 40 8z' "
    "fill='#5DCAA5' fill-opacity='0.45' stroke='#1F2937' stroke-width='3.5'/>"
    "<circle cx='24' cy='30' r='5' fill='#ED93B1'/><circle cx='40' cy='20' r='5' fill='#EF9F27'/>"
    "<circle cx='56' cy='28' r='5' fill='#378ADD'/><circle cx='22' cy='48' r='5' fill='#FBBF24'/>");

// The small star also occurs in locateInSky and starCatalog. Its path is relative except for one
// absolute L, which lies 16 below the start: (36, 26) and (36, 42) here, (40, 30) and (40, 46) in
// locateInSky. Shifting the star means changing both.
const char* const manualSolve = QV_SVG(
    "<circle cx='36' cy='36' r='26' fill='none' stroke='#2563EB' stroke-width='3.5'/>"
    "<path d='M36 4v14M36 54v14M4 36h14M54 36h14' stroke='#2563EB' stroke-width='3.5'/>"
    "<path d='M36 26l3 6.5 7 1-5 5 1.2 7L36 42l-6.2 3.5 1.2-7-5-5 7-1z' fill='#FBBF24' stroke='#1F2937' stroke-width='1.5'/>"
    "<path d='M52 50l20 8-9 3-3 9z' fill='#F4FBF8' stroke='#1F2937' stroke-width='2.5' stroke-linejoin='round'/>");

// A change to one relative step moves the steps after it, until an absolute H or V fixes one
// coordinate again. The hub is an opaque disc painted over the wheel, not a hole.
const char* const preferences = QV_SVG(
    "<path d='M35 6h10l2 10 7 3 8-6 7 7-6 8 3 7 10 2v10l-10 2-3 7 6 8-7 7-8-6-7 3-2 10H35l-2-10-7-3-8 6-7-7 6-8-3-7-10-2V35l10-2 3-7-6-8 7-7 8 6 7-3z' "
    "fill='#5DCAA5' fill-opacity='0.5' stroke='#1F2937' stroke-width='3' stroke-linejoin='round'/>"
    "<circle cx='40' cy='40' r='10' fill='#F4FBF8' stroke='#1F2937' stroke-width='3'/>");

const char* const ringSpotlight = QV_SVG(
    "<circle cx='12' cy='14' r='2.5' fill='#93C5FD'/><circle cx='66' cy='12' r='2.5' fill='#93C5FD'/>"
    "<circle cx='70' cy='66' r='2.5' fill='#93C5FD'/><circle cx='10' cy='62' r='2.5' fill='#93C5FD'/>"
    "<circle cx='26' cy='32' r='3' fill='#93C5FD'/><circle cx='26' cy='32' r='8' fill='none' stroke='#5DCAA5' stroke-width='3'/>"
    "<circle cx='50' cy='28' r='3' fill='#93C5FD'/><circle cx='50' cy='28' r='8' fill='none' stroke='#FBBF24' stroke-width='3'/>"
    "<path d='M36 40l22 9-10 3-4 10z' fill='#F4FBF8' stroke='#1F2937' stroke-width='2.5' stroke-linejoin='round'/>");

const char* const locateInSky = QV_SVG(
    "<circle cx='40' cy='40' r='30' fill='none' stroke='#2563EB' stroke-width='3.5'/>"
    "<circle cx='40' cy='40' r='18' fill='none' stroke='#378ADD' stroke-width='3'/>"
    "<path d='M40 2v12M40 66v12M2 40h12M66 40h12' stroke='#2563EB' stroke-width='3.5'/>"
    "<path d='M40 30l3 6.5 7 1-5 5 1.2 7L40 46l-6.2 3.5 1.2-7-5-5 7-1z' fill='#FBBF24' stroke='#1F2937' stroke-width='1.5'/>");

const char* const flybyEdit = QV_SVG(
    QV_DOTTED_PATH
    "<circle cx='10' cy='60' r='5' fill='#FAC775' stroke='#1F2937' stroke-width='1.5'/><circle cx='36' cy='40' r='5' fill='#FAC775' stroke='#1F2937' stroke-width='1.5'/>"
    "<path d='M50 70l4-12 18-18 8 8-18 18z' fill='#EF9F27' stroke='#1F2937' stroke-width='2.5' stroke-linejoin='round'/>");

const char* const scriptEdit = QV_SVG(
    "<path d='M14 6h36l16 16v52H14z' fill='#FAC775' fill-opacity='0.6' stroke='#1F2937' stroke-width='3.5' stroke-linejoin='round'/>"
    "<path d='M50 6v16h16' fill='none' stroke='#1F2937' stroke-width='3.5' stroke-linejoin='round'/>"
    "<path d='M32 36l-10 10 10 10M48 36l10 10-10 10' fill='none' stroke='#D85A30' stroke-width='5' stroke-linecap='round' stroke-linejoin='round'/>");

// Four bands of 14 starting at y 12 end at 68, which is the frame's 12 + 56. The greys are not in
// the swap table, so only the frame changes in dark mode.
const char* const depthGradient = QV_SVG(
    "<rect x='10' y='12' width='60' height='14' fill='#202020'/><rect x='10' y='26' width='60' height='14' fill='#606060'/>"
    "<rect x='10' y='40' width='60' height='14' fill='#a0a0a0'/><rect x='10' y='54' width='60' height='14' fill='#d8d8d8'/>"
    "<rect x='10' y='12' width='60' height='56' fill='none' stroke='#1F2937' stroke-width='3.5'/>");

// SVG rectangles hang from their top edge, so y + height has to stay 72 for a bar to stand on the
// baseline: 50 + 22, 34 + 38, 42 + 30 and 56 + 16.
const char* const starDistribution = QV_SVG(
    "<rect x='8' y='50' width='12' height='22' fill='#ED93B1'/><rect x='24' y='34' width='12' height='38' fill='#D4537E'/>"
    "<rect x='40' y='42' width='12' height='30' fill='#ED93B1'/><rect x='56' y='56' width='12' height='16' fill='#993556'/>"
    "<path d='M4 74h72' stroke='#1F2937' stroke-width='3.5'/>"
    "<path d='M54 6l4 8 9 1.3-6.5 6.4 1.5 9L54 26.5l-8 4.2 1.5-9L41 15.3l9-1.3z' fill='#FBBF24' stroke='#1F2937' stroke-width='2'/>");

// The dots sit in the middle of their cells: rows run from 38 to 54 and 54 to 70, giving 46 and
// 62, and the first column from 6 to 26 gives 16.
const char* const starTable = QV_SVG(
    "<rect x='6' y='10' width='68' height='60' fill='none' stroke='#1F2937' stroke-width='3.5'/>"
    "<rect x='6' y='10' width='68' height='14' fill='#D4537E' fill-opacity='0.8'/>"
    "<path d='M6 38h68M6 54h68M26 24v46' stroke='#1F2937' stroke-width='2.5'/>"
    "<path d='M16 27l2 4 4.5.6-3.3 3.2.8 4.5-4-2.1-4 2.1.8-4.5-3.3-3.2 4.5-.6z' fill='#FBBF24'/>"
    "<circle cx='16' cy='46' r='3' fill='#1F2937'/><circle cx='16' cy='62' r='3' fill='#1F2937'/>");

// The flags 1 1 pick the long arc in clockwise direction, over the top from (29, 30) to (45, 40).
// With the first flag 0 only a short bend would be drawn. The tail ends at x 40, above the dot.
const char* const help = QV_SVG(
    "<circle cx='40' cy='40' r='32' fill='#93C5FD' fill-opacity='0.6' stroke='#1F2937' stroke-width='3.5'/>"
    "<path d='M29 30a11 11 0 1 1 16 10c-4 2-5 4-5 9' fill='none' stroke='#1F2937' stroke-width='6' stroke-linecap='round'/>"
    "<circle cx='40' cy='60' r='4' fill='#1F2937'/>");

const char* const checkUpdates = QV_SVG(
    "<circle cx='40' cy='40' r='32' fill='#93C5FD' fill-opacity='0.6' stroke='#1F2937' stroke-width='3.5'/>"
    "<path d='M40 18v28M29 35l11 11 11-11' fill='none' stroke='#2563EB' stroke-width='6' stroke-linecap='round' stroke-linejoin='round'/>"
    "<path d='M26 56h28' stroke='#2563EB' stroke-width='6' stroke-linecap='round'/>");

const char* const starCatalog = QV_SVG(
    "<rect x='20' y='6' width='50' height='34' rx='4' fill='#93C5FD' fill-opacity='0.5' stroke='#1F2937' stroke-width='3'/>"
    "<rect x='14' y='20' width='50' height='34' rx='4' fill='#378ADD' fill-opacity='0.5' stroke='#1F2937' stroke-width='3'/>"
    "<rect x='8' y='34' width='50' height='34' rx='4' fill='#2563EB' fill-opacity='0.5' stroke='#1F2937' stroke-width='3'/>"
    "<path d='M33 41l3 6.5 7 1-5 5 1.2 7L33 57l-6.2 3.5 1.2-7-5-5 7-1z' fill='#FBBF24'/>");

const char* const sourceImage = QV_SVG(
    "<rect x='6' y='12' width='68' height='56' fill='#93C5FD' fill-opacity='0.5' stroke='#1F2937' stroke-width='3.5'/>"
    "<circle cx='56' cy='28' r='7' fill='#2563EB'/><path d='M8 66l22-26 14 14 8-8 20 20z' fill='#378ADD'/>");

const char* const anaglyph = QV_SVG(
    "<rect x='6' y='28' width='30' height='24' rx='6' fill='#E24B4A' fill-opacity='0.7' stroke='#1F2937' stroke-width='3.5'/>"
    "<rect x='44' y='28' width='30' height='24' rx='6' fill='#5DCAA5' fill-opacity='0.8' stroke='#1F2937' stroke-width='3.5'/>"
    "<path d='M36 36q4-4 8 0' fill='none' stroke='#1F2937' stroke-width='3.5'/>");

const char* const sideBySide = QV_SVG(
    "<rect x='6' y='16' width='42' height='40' fill='#93C5FD' fill-opacity='0.6' stroke='#1F2937' stroke-width='3.5'/>"
    "<rect x='32' y='26' width='42' height='40' fill='#378ADD' fill-opacity='0.5' stroke='#1F2937' stroke-width='3.5'/>");

// This icon, starsOnly and synthStars share one star and differ by what is painted after it. Here
// the slash comes last, or the star would dim it.
const char* const starless = QV_SVG(
    QV_STAR("#378ADD", "#1F2937")
    "<path d='M10 70L70 10' stroke='#E24B4A' stroke-width='6' stroke-linecap='round'/>");

const char* const starsOnly = QV_SVG(
    QV_STAR("#378ADD", "#1F2937")
    "<circle cx='66' cy='64' r='4' fill='#93C5FD'/><circle cx='12' cy='68' r='3' fill='#93C5FD'/>");

const char* const synthStars = QV_SVG(
    QV_STAR("#378ADD", "#1F2937")
    "<path d='M64 52l3 9 9 3-9 3-3 9-3-9-9-3 9-3z' fill='#FBBF24' stroke='#1F2937' stroke-width='1.5'/>");

// The ring's radius of 26 about 40 puts its edge at 14 and 66, where the four ticks end.
const char* const starOverlay = QV_SVG(
    "<circle cx='40' cy='40' r='26' fill='none' stroke='#D4537E' stroke-width='4'/>"
    "<path d='M40 4v10M40 66v10M4 40h10M66 40h10' stroke='#D4537E' stroke-width='4' stroke-linecap='round'/>"
    "<path d='M40 26l4.1 8.4 9.3 1.4-6.7 6.5 1.6 9.2L40 47.2l-8.3 4.3 1.6-9.2-6.7-6.5 9.3-1.4z' fill='#ED93B1' stroke='#993556' stroke-width='2'/>");

const char* const parallaxPlay = QV_SVG(
    "<circle cx='26' cy='20' r='7' fill='#7F77DD'/><circle cx='46' cy='20' r='7' fill='#7F77DD'/>"
    QV_PARALLAX_ARROW QV_PLAY);

const char* const flybyPlay = QV_SVG(
    QV_DOTTED_PATH
    "<circle cx='10' cy='60' r='5' fill='#7F77DD'/><circle cx='36' cy='40' r='5' fill='#7F77DD'/><circle cx='64' cy='18' r='5' fill='#7F77DD'/>"
    QV_PLAY);

const char* const starsStarless = QV_SVG(
    "<rect x='6' y='8' width='46' height='40' fill='#ED93B1' fill-opacity='0.45' stroke='#1F2937' stroke-width='3'/>"
    "<rect x='20' y='22' width='46' height='40' fill='#D4537E' fill-opacity='0.4' stroke='#1F2937' stroke-width='3'/>"
    "<circle cx='32' cy='34' r='2.5' fill='#FBBF24'/><circle cx='50' cy='44' r='2.5' fill='#FBBF24'/><circle cx='36' cy='54' r='2' fill='#FBBF24'/>"
    "<path d='M66 56v20M56 66h20' stroke='#993556' stroke-width='5' stroke-linecap='round'/>");

// The flyby editor's transport, path file and history buttons: a ring
// around the sign, the play signs in green.
const char* const flyPlay = QV_SVG("<circle cx='40' cy='40' r='32' fill='none' stroke='#1F2937' stroke-width='5'/>"
    "<path d='M32 24 L58 40 L32 56 Z' fill='#16A34A'/>");

const char* const flyPlayHere = QV_SVG("<circle cx='40' cy='40' r='32' fill='none' stroke='#1F2937' stroke-width='5'/>"
    "<rect x='24' y='26' width='7' height='28' fill='#1F2937'/>"
    "<path d='M38 26 L60 40 L38 54 Z' fill='#16A34A'/>");

const char* const flyPause = QV_SVG("<circle cx='40' cy='40' r='32' fill='none' stroke='#1F2937' stroke-width='5'/>"
    "<rect x='28' y='26' width='8' height='28' fill='#1F2937'/>"
    "<rect x='44' y='26' width='8' height='28' fill='#1F2937'/>");

const char* const flyStop = QV_SVG("<circle cx='40' cy='40' r='32' fill='none' stroke='#1F2937' stroke-width='5'/>"
    "<rect x='28' y='28' width='24' height='24' fill='#DC2626'/>");

const char* const flybyPathLoad = QV_SVG("<path d='M8 24 H30 L36 30 H72 V68 H8 Z' fill='none' stroke='#1F2937' stroke-width='5'/>"
    "<path d='M40 62 V40 M30 48 L40 38 L50 48' stroke='#2563EB' stroke-width='6' fill='none'/>");

const char* const flybyPathSave = QV_SVG("<path d='M12 12 H60 L68 20 V68 H12 Z' fill='none' stroke='#1F2937' stroke-width='5'/>"
    "<rect x='24' y='12' width='28' height='18' fill='#1F2937'/>"
    "<rect x='22' y='44' width='36' height='24' fill='none' stroke='#1F2937' stroke-width='4'/>");

// redo is this drawing mirrored by x to 80 - x: 24 becomes 56, 50 becomes 30. Mirroring also turns
// the arc's direction, so the sweep flag 1 here is 0 there.
const char* const undo = QV_SVG("<path d='M24 30 H50 A16 16 0 0 1 50 62 H30' stroke='#1F2937' stroke-width='7' fill='none' "
    "stroke-linecap='round'/><path d='M30 16 L14 30 L30 44 Z' fill='#1F2937'/>");

const char* const redo = QV_SVG("<path d='M56 30 H30 A16 16 0 0 0 30 62 H50' stroke='#1F2937' stroke-width='7' fill='none' "
    "stroke-linecap='round'/><path d='M50 16 L66 30 L50 44 Z' fill='#1F2937'/>");

// Built at the first call and shared by reference afterwards. The pairs hold pointers to string
// literals, which live as long as the program. Keys equal the constants' names except for the four
// transport signs, such as fly:play for flyPlay. A new icon needs an entry here, or byName will
// not find it.
const std::vector<std::pair<const char*, const char*>>& all() {
    static const std::vector<std::pair<const char*, const char*>> icons = {
        {"newFile", newFile}, {"openImage", openImage}, {"recent", recent}, {"saveView", saveView},
        {"loadProject", loadProject}, {"saveProject", saveProject}, {"parallaxExport", parallaxExport},
        {"flybyExport", flybyExport}, {"vr180", vr180}, {"appleSpatial", appleSpatial}, {"exit", exit},
        {"rescaleScript", rescaleScript}, {"blendStars", blendStars}, {"load3dFlight", load3dFlight},
        {"clear3dFlight", clear3dFlight}, {"colorDepthProfile", colorDepthProfile}, {"manualSolve", manualSolve},
        {"preferences", preferences}, {"ringSpotlight", ringSpotlight}, {"locateInSky", locateInSky},
        {"flybyEdit", flybyEdit}, {"scriptEdit", scriptEdit}, {"depthGradient", depthGradient},
        {"starDistribution", starDistribution}, {"starTable", starTable}, {"help", help},
        {"checkUpdates", checkUpdates}, {"starCatalog", starCatalog}, {"sourceImage", sourceImage},
        {"anaglyph", anaglyph}, {"sideBySide", sideBySide}, {"starless", starless}, {"starsOnly", starsOnly},
        {"synthStars", synthStars}, {"starOverlay", starOverlay}, {"parallaxPlay", parallaxPlay},
        {"flybyPlay", flybyPlay}, {"starsStarless", starsStarless}, {"fly:play", flyPlay},
        {"fly:playHere", flyPlayHere}, {"fly:pause", flyPause}, {"fly:stop", flyStop},
        {"flybyPathLoad", flybyPathLoad}, {"flybyPathSave", flybyPathSave}, {"undo", undo}, {"redo", redo},
    };
    return icons;
}

// Compares the keys one after another, case included, and gives null for an unknown name.
// toolIconPixmap takes null as an empty text, so such an icon comes out blank.
const char* byName(const QString& name) {
    for (const auto& [iconName, svg] : all())
        if (name == QLatin1String(iconName)) return svg;
    return nullptr;
}

}  // namespace qvicon
