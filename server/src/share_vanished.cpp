// Which of a folder's container's children stand for files and folders of
// the disk, so that a complete walk removes those nothing matched: the
// objects of its vanished files, and the containers of its vanished
// subfolders, which carry the folder's path as their mark.  What a client
// made there (a reference, an item of no file of the folder, a container
// without the mark) stays whatever it holds, and so does a vanished
// folder's container that holds any of it, for the client.
#include "share_impl.h"

#include <tarvo_util/sys_file.h>
#include <tarvo_util/sys_log.h>
#include <tarvo_util/utf8file.h>

#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace scan {

namespace {

// Some res of the object names a file that `wanted` accepts.
template <class Wanted> bool names_file(const didl_object *o, Wanted wanted)
{
  for (uint32_t j = 0; j < o->properties.len; j++) {
    const didl_property *p = property_at(o, j);
    if (p->element != DIDL_NAME(EL_RES)) continue;
    const char *file = didl_attribute_get(&p->attributes, DIDL_NAME(AT_TARVO_FILENAME));
    if (file && wanted(std::string_view(file))) return true;
  }
  return false;
}

bool below(std::string_view file, std::string_view prefix)
{
  return file.size() > prefix.size() && file.substr(0, prefix.size()) == prefix;
}

// A file of the folder itself, not of a subfolder.
bool directly_in(std::string_view file, std::string_view prefix)
{
  return below(file, prefix) && file.find('/', prefix.size()) == std::string_view::npos;
}

// Something below the container stands for a file below the folder.  Each
// object is looked at once at most.
bool holds_files_below(server_rec *s, const didl_object *container, std::string_view prefix)
{
  own::uint32alloc positions;
  if (!content_db_child_positions(s, container, &positions)) return false;
  std::vector<uint32_t> stack(positions.buf, positions.buf + positions.len);
  for (uint64_t budget = content_db_count(s); !stack.empty() && budget; budget--) {
    uint32_t pos = stack.back();
    stack.pop_back();
    content_db_made_mark mark;
    content_db_made_mark_take(s, &mark);
    const didl_object *o = content_db_at(s, pos);
    bool found = o && names_file(o, [prefix](std::string_view f) { return below(f, prefix); });
    positions.len = 0;
    if (o && !found && o->element == DIDL_NAME(EL_CONTAINER) && content_db_child_positions(s, o, &positions))
      stack.insert(stack.end(), positions.buf, positions.buf + positions.len);
    content_db_made_rewind(s, &mark);
    if (found) return true;
  }
  return false;
}

// The subfolders of a folder by the title their containers get.
std::unordered_map<std::string, std::string> subfolders_by_title(const std::string &path)
{
  std::unordered_map<std::string, std::string> by_title;
  sys_dir_rec dir{};
  if (!utf8dir_open(&dir, path.c_str())) return by_title;
  const std::string prefix = path == "/" ? "/" : path + "/";
  while (const char *name = sys_dir_read(&dir)) {
    sys_file_stat_rec st;
    if (name_skipped(name) || !sys_dir_stat(&dir, &st) || !st.is_dir) continue;
    by_title.emplace(folder_display_name(prefix + name), prefix + name);
  }
  sys_dir_close(&dir);
  return by_title;
}

// Marks the containers of folders below a share's container that a file
// of an earlier build left without (under the lock): a child container
// gets the path of the subfolder whose name is its title, else, when it
// holds objects of files below where that subfolder was, the path it had
// (its folder went while the server was down).  How many it marked.
uint32_t marks_below(server_rec *s, const std::string &share_id, const std::string &share_path)
{
  uint32_t marked = 0;
  std::vector<std::pair<std::string, std::string>> stack{{share_id, share_path}};
  for (uint64_t budget = content_db_count(s); !stack.empty() && budget; budget--) {
    auto [id, path] = stack.back();
    stack.pop_back();
    const didl_object *c = content_db_get(s, id.c_str());
    if (!c) continue;
    auto on_disk = subfolders_by_title(path);
    const std::string prefix = path == "/" ? "/" : path + "/";
    for (const std::string &child : children_ids(s, c)) {
      const didl_object *o = content_db_get(s, child.c_str());
      if (!o || o->element != DIDL_NAME(EL_CONTAINER) || names_file(o, [](std::string_view) { return true; }))
        continue;
      if (const char *mark = folder_mark(o)) {
        stack.emplace_back(child, mark);
        continue;
      }
      const char *title = property_text(o, DIDL_NAME(EL_DC_TITLE));
      if (!title) continue;
      auto it = on_disk.find(title);
      std::string folder = it != on_disk.end() ? it->second : prefix + title;
      if (it == on_disk.end() && !holds_files_below(s, o, folder + "/")) continue;
      // A second container of the title is a client's.
      if (it != on_disk.end()) on_disk.erase(it);
      if (folder_mark_set(s, child, folder)) {
        stack.emplace_back(child, folder);
        marked++;
        sys_log_print(SYS_LOG_INFO, "container %s (\"%s\") of an earlier build taken as the container of folder %s",
                      child.c_str(), title, folder.c_str());
      }
    }
  }
  return marked;
}

}  // namespace

const char *folder_mark(const didl_object *o)
{
  const char *mark = didl_attribute_get(&o->attributes, DIDL_NAME(AT_TARVOSCAN_FOLDER));
  return mark && *mark ? mark : nullptr;
}

bool folder_mark_emptied(const didl_object *o)
{
  const char *mark = didl_attribute_get(&o->attributes, DIDL_NAME(AT_TARVOSCAN_FOLDER));
  return mark && !*mark;
}

bool vanished_folder_drop(server_rec *s, const std::string &id, const std::string &path)
{
  const didl_object *c = content_db_get(s, id.c_str());
  if (!c) return false;
  const std::string prefix = path + "/";
  bool kept = false;
  for (const std::string &child : children_ids(s, c)) {
    const didl_object *o = content_db_get(s, child.c_str());
    if (!o) continue;
    if (const char *mark = o->element == DIDL_NAME(EL_CONTAINER) ? folder_mark(o) : nullptr)
      kept = vanished_folder_drop(s, child, mark) || kept;
    else if (stood_for_on_disk(o, prefix, false))
      content_db_destroy(s, child.c_str());
    else
      kept = true;
  }
  if (!kept) {
    content_db_destroy(s, id.c_str());
    return false;
  }
  // The client's now: no folder's walk removes it, and a folder of its
  // title coming back in its place takes it again.
  folder_mark_set(s, id, "");
  sys_log_print(SYS_LOG_INFO, "folder %s went; its container %s stays for what clients made in it", path.c_str(),
                id.c_str());
  return true;
}

bool folder_mark_set(server_rec *s, const std::string &id, const std::string &path)
{
  didl_object *o = content_db_get(s, id.c_str());
  return o && (o = content_db_own(s, o)) &&
         didl_attribute_set(&o->attributes, DIDL_NAME(AT_TARVOSCAN_FOLDER), path.c_str());
}

void folder_marks_move(server_rec *s, const std::string &id, const std::string &from, const std::string &to)
{
  const std::string prefix = from + "/";
  std::vector<std::string> stack{id};
  for (uint64_t budget = content_db_count(s); !stack.empty() && budget; budget--) {
    const didl_object *c = content_db_get(s, stack.back().c_str());
    stack.pop_back();
    if (!c) continue;
    for (const std::string &child : children_ids(s, c)) {
      const didl_object *o = content_db_get(s, child.c_str());
      const char *mark = o ? folder_mark(o) : nullptr;
      if (!mark || !below(mark, prefix)) continue;
      if (folder_mark_set(s, child, to + "/" + (mark + prefix.size()))) stack.push_back(child);
    }
  }
}

bool stood_for_on_disk(const didl_object *o, const std::string &prefix, bool subfolder_record)
{
  if (names_file(o, [&prefix](std::string_view f) { return directly_in(f, prefix); })) return true;
  return o->element == DIDL_NAME(EL_CONTAINER) && (subfolder_record || folder_mark(o));
}

void folder_marks_upgrade(state *st)
{
  server_rec *s = st->s;
  db_lock lock(s);
  didl_object *root = lock.held ? content_db_root(s) : nullptr;
  const char *marked = root ? didl_attribute_get(&root->attributes, DIDL_NAME(AT_TARVOSCAN_MARKED)) : nullptr;
  if (!root || (marked && !std::strcmp(marked, "1"))) return;
  uint32_t set = 0;
  for (const auto &sh : st->shares) set += marks_below(s, sh->container_id, sh->path);
  // Counted up, the root gets the file saved with the marks.  Where none
  // was set (a new database) the root's own mark waits for the next save:
  // a change event at every first start would tell subscribers of a
  // change that no requester can see.
  if ((root = content_db_own(s, content_db_root(s))) &&
      didl_attribute_set(&root->attributes, DIDL_NAME(AT_TARVOSCAN_MARKED), "1") && set)
    content_db_bump(s, root, 0, 0, 0);
}

}  // namespace scan
