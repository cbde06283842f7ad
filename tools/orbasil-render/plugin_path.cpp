/*
 * Turns a plug-in name into a file path by trying places in a fixed order and taking the first
 * regular file. findPlugin and findDefaultPlugin try their own places first, then share findIn
 * over the list from pluginFolders. When nothing fits, both throw a ToolError that lists those
 * folders.
 */
#include "plugin_path.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "tool_error.h"

namespace orbasil_render {
namespace {

namespace fs = std::filesystem;

// Null stands for an unset variable and adds nothing. Empty entries are dropped: "/a::/b" adds
// "/a" and "/b".
void addPathList(std::vector<std::string>& folders, const char* list)
{
    if (!list) return;
    const std::string text = list;
    for (std::size_t from = 0; from <= text.size();) {
        // The last entry has no colon after it; min turns npos into the end of the text, and the
        // next start then lies past it and ends the loop.
        const std::size_t colon = std::min(text.find(':', from), text.size());
        if (colon > from) folders.push_back(text.substr(from, colon - from));
        from = colon + 1;
    }
}

bool isFile(const fs::path& p)
{
    // With an error code, a missing or unreadable path counts as no file instead of throwing.
    std::error_code error;
    return fs::is_regular_file(p, error);
}

std::optional<fs::path> findIn(const std::vector<std::string>& folders, const std::string& name)
{
    const std::string names[] = {name, name + ".so"};
    // The direct look covers all folders before the subfolder walk, so a direct hit in a late
    // folder beats a nested one in an early folder.
    for (const std::string& folder : folders)
        for (const std::string& n : names)
            if (isFile(fs::path(folder) / n)) return fs::path(folder) / n;
    // Plug-in collections install into subfolders of these.
    for (const std::string& folder : folders) {
        std::error_code error;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
        // A folder that does not exist sets error at once, and the search goes on with the next
        // one.
        for (; !error && it != end; it.increment(error)) {
            // Entries of the folder itself have depth 0, so a file is found up to four subfolders
            // down.
            if (it.depth() > 3) it.disable_recursion_pending();
            const std::string file = it->path().filename().string();
            if ((file == names[0] || file == names[1]) && isFile(it->path())) return it->path();
        }
    }
    return std::nullopt;
}

std::string folderList()
{
    std::string list;
    for (const std::string& f : pluginFolders()) list += (list.empty() ? "" : ", ") + f;
    return list;
}

} // namespace

std::vector<std::string> pluginFolders()
{
    std::vector<std::string> folders;
    addPathList(folders, std::getenv("VST_PATH"));
    addPathList(folders, std::getenv("LXVST_PATH"));
    // An empty HOME would otherwise give "/.vst" at the root.
    if (const char* home = std::getenv("HOME"); home && *home) {
        folders.push_back(std::string(home) + "/.vst");
        folders.push_back(std::string(home) + "/.lxvst");
    }
    for (const char* f : {"/usr/local/lib/vst", "/usr/lib/vst", "/usr/lib/lxvst"}) folders.emplace_back(f);
    return folders;
}

std::string findPlugin(const std::string& name)
{
    // Returned without a check that the file exists.
    if (name.find('/') != std::string::npos) return name;
    // dlopen reads a bare name as a library to search for, not as a file
    // here: give it the path.
    if (isFile(name)) return (fs::current_path() / name).string();
    if (const auto found = findIn(pluginFolders(), name)) return found->string();
    throw ToolError("cannot find plug-in " + name + " in the current folder or in " + folderList());
}

std::string findDefaultPlugin()
{
    std::error_code error;
    // The link names the running executable, so the result does not depend on the current folder.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path dir = self.parent_path();
        // A tool in /usr/local/bin, for example, reaches /usr/local/lib/vst through the third
        // entry.
        for (const fs::path& candidate : {dir / "Orbasil.so", dir / "../../Orbasil.so", dir / "../lib/vst/Orbasil.so",
                                          dir / "../lib/lxvst/Orbasil.so"})
            if (isFile(candidate)) return fs::weakly_canonical(candidate, error).string();
    }
    if (const auto found = findIn(pluginFolders(), "Orbasil.so")) return found->string();
    throw ToolError("cannot find Orbasil.so beside the tool or in " + folderList() + "; give --plugin");
}

} // namespace orbasil_render
