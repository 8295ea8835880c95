// Which stars the star overlay rings; the int data of the filter actions
// of the "Star overlay shows" menu, read by the overlay renderer.
#pragma once

enum StarOverlayFilter : int {
    StarOverlayAll = 0,
    StarOverlayKnown = 1,    // matched to a catalogue, carrying a real distance
    StarOverlayUnknown = 2,  // no catalogue match, given a synthetic depth
};
