#include "ulba/add/source_list.h"

#include "front/platform/directory_walk.h"
#include "front/platform/files.h"
#include "front/platform/process.h"
#include "ulba/output/messages.h"

namespace {

// Reads the whole of a -T file; names are its lines, without their line ends (and a carriage
// return before one), or with null_separated the runs between NULs; empty ones name nothing. A
// NUL in a line is refused: a list of `find -print0` read by lines would otherwise store only
// its first name, with no word of the rest.
bool read_names(const std::string& file_name, bool null_separated, std::vector<std::string>* names) {
    std::string shown = file_name == "-" ? "standard input" : quoted(file_name);
    std::string text;
    int error = 0;
    bool not_opened = false;
    if (!front_read_whole(file_name, &text, &error, &not_opened)) {
        say_system_error(not_opened ? "cannot open" : "cannot read", shown, error);
        return false;
    }
    char separator = null_separated ? '\0' : '\n';
    size_t line = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        std::string name = text.substr(start, end - start);
        ++line;
        if (!null_separated) {
            if (!name.empty() && name.back() == '\r') name.pop_back();
            if (name.find('\0') != std::string::npos) {
                say_error(shown + ": line " + std::to_string(line) +
                          " holds a NUL (--null reads names that end at NULs)");
                return false;
            }
        }
        if (!name.empty()) names->push_back(std::move(name));
        start = end + 1;
    }
    return true;
}

// A source that cannot be looked at: the end of the run, or with -k a warning.
bool refuse(const SourceOptions& options, const char* action, const std::string& path, int error) {
    if (!options.keep_going) {
        say_system_error(action, quoted(path), error);
        return false;
    }
    say_warning(std::string(action) + " " + quoted(path) + ": " + front_error_text(error) + "; skipped");
    return true;
}

// ancestors: the directories the walk is inside, so that links followed in a circle end.
bool walk_directory(const std::string& directory, const SourceOptions& options,
                    std::vector<TreeIdentity>& ancestors, std::vector<std::string>* sources) {
    std::vector<std::string> names;
    int error = 0;
    if (!platform_directory_names(directory.c_str(), &names, &error))
        return refuse(options, "cannot read directory", directory, error);
    std::string prefix = directory;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    for (const std::string& name : names) {
        std::string path = prefix + name;
        TreeIdentity identity;
        switch (platform_tree_kind(path.c_str(), options.follow_links, &error, &identity)) {
            case TREE_FILE: sources->push_back(path); break;
            case TREE_DIRECTORY: {
                bool inside = false;
                for (const TreeIdentity& a : ancestors)
                    inside = inside || (a.device == identity.device && a.inode == identity.inode);
                if (inside) {
                    say_warning(quoted(path) + ": a directory the walk is already inside; skipped");
                    break;
                }
                ancestors.push_back(identity);
                bool go_on = walk_directory(path, options, ancestors, sources);
                ancestors.pop_back();
                if (!go_on) return false;
                break;
            }
            case TREE_LINK:
                say_warning(quoted(path) + ": a symbolic link; skipped (-L follows links)");
                break;
            case TREE_OTHER: say_warning(quoted(path) + ": not a regular file; skipped"); break;
            case TREE_NONE:
                if (!refuse(options, "cannot look at", path, error)) return false;
                break;
        }
    }
    return true;
}

}  // namespace

bool collect_sources(const std::vector<std::string>& operands, const SourceOptions& options,
                     std::vector<std::string>* sources) {
    std::vector<std::string> given = operands;
    if (!options.files_from.empty() && !read_names(options.files_from, options.null_separated, &given))
        return false;
    for (const std::string& path : given) {
        int error = 0;
        TreeIdentity identity;
        // An operand is followed: the user named it.
        if (options.recurse &&
            platform_tree_kind(path.c_str(), true, &error, &identity) == TREE_DIRECTORY) {
            std::vector<TreeIdentity> ancestors = {identity};
            if (!walk_directory(path, options, ancestors, sources)) return false;
        } else {
            sources->push_back(path);
        }
    }
    return true;
}
