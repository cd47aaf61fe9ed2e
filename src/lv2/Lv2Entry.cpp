// The two symbols an LV2 host looks up in the bundle's binary; everything else in it stays hidden.
#include "lv2/Lv2Plugin.h"

extern "C"
{
    LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
    {
        return index == 0 ? Lv2Plugin::descriptor() : nullptr;
    }

    LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
    {
        return index == 0 ? Lv2Ui::descriptor() : nullptr;
    }
}
