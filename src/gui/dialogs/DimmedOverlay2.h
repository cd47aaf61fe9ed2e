#pragma once

#include "gui/dialogs/DimmedOverlay.h"

/** Darkens the editor behind the open preset browser; a press on it closes the browser (the
    usual onClick, which deletes this overlay). */
class DimmedOverlay2 : public DimmedOverlay
{
public:
    DimmedOverlay2() = default;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DimmedOverlay2)
};
