#pragma once

#include <array>
#include <cstddef>

// Which of the six tube networks a combination of switches selects. (How loud each network is,
// and so its make-up gain, its model file says.)
namespace ModelSelection
{
    // Pair indices of the model bank.
    enum Pair : int { none = -1, tubeT_od = 0, tubeP1_od = 1, tubeP2_od = 2, tubeT = 3, tubeP1 = 4, tubeP2 = 5 };

    inline constexpr int numPairs = 6;

    // Several type switches may be on at once (they are independent parameters):
    // T wins over P1, P1 over P2.
    constexpr int selectPair (bool t, bool p1, bool p2, bool overDrive) noexcept
    {
        if (t && ! overDrive)  return tubeT;
        if (p1 && ! overDrive) return tubeP1;
        if (p2 && ! overDrive) return tubeP2;
        if (overDrive && t)    return tubeT_od;
        if (overDrive && p1)   return tubeP1_od;
        if (overDrive && p2)   return tubeP2_od;
        return none;
    }
}
