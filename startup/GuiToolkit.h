// The window toolkit this program is built with (one `GuiToolkit_<toolkit>.cpp` per toolkit,
// picked by KAL_GUI_BACKEND), kept out of Main so that the entry is the same on every system.
#pragma once

namespace kal {

// Registers the toolkit's desktop backend as the GUI the window selection tries first.
void RegisterGuiToolkit();

}  // namespace kal
