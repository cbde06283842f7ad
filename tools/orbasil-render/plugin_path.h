// Where a plug-in named on the command line is looked for, and where the
// tool finds Orbasil when none is named.
#pragma once

#include <string>
#include <vector>

namespace orbasil_render {

// VST_PATH and LXVST_PATH (colon-separated), ~/.vst, ~/.lxvst,
// /usr/local/lib/vst, /usr/lib/vst, /usr/lib/lxvst, in this order.
std::vector<std::string> pluginFolders();

// A name with a slash is a path and is used as given. A bare name is a file
// in the current folder, else the first match (NAME or NAME.so) in the
// plug-in folders and their subfolders. Throws ToolError when nothing fits.
std::string findPlugin(const std::string& name);

// Orbasil.so beside the tool, in its build or install tree, then in the
// plug-in folders.
std::string findDefaultPlugin();

} // namespace orbasil_render
