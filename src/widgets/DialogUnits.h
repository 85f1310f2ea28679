// Sizes of the agent's windows are given in dialog units of a 10-point Song face; on a 96-dpi
// screen one unit is about 1.75 pixels either way.
#pragma once

#include <QSize>

inline QSize DialogUnits(int width, int height)
{
    return {width * 7 / 4, height * 7 / 4};
}
