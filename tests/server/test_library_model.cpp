// The library against a model of what each requester must see: one seeded
// random sequence of what users and disks do (folders and tagged files
// made, touched, retagged and removed, with the server running and while
// it is stopped; client containers, items and references in and out of
// the share; private marks set, cleared, and lost in a hand-edited
// data.xml; restarts; a round trip through a build that knows no folder
// marks; folders renamed away and back; the share's own folder renamed
// away, or removed and made again with the same files, with the server
// running and while it is stopped), with what a local and a remote
// requester see checked after every step: listings, counts in criteria
// and sort keys, and the containers that events name.
// TARVO_TEST_MODEL_STEPS sets the length (default
// 200), TARVO_TEST_MODEL_SEED the seed; a failure prints both and the shortest
// failing sequence found.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "cds_test.h"
#include "library_model.h"
#include "scan_test.h"

namespace fs = std::filesystem;
using namespace scan_test;
using namespace library_model;

namespace {

// --- what requesters see ---

struct shown {
  std::string id, title;
  bool container = false;
  uint64_t child_count = 0;
};

std::string unescape(std::string s)
{
  for (auto [from, to] : {std::pair<const char *, const char *>{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}})
    for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, std::strlen(from), to);
  return s;
}

std::vector<shown> objects_of(const std::string &result)
{
  static const std::regex object(R"re(<(item|container) id="([^"]*)"([^>]*)>[\s\S]*?<dc:title>([^<]*)</dc:title>)re");
  static const std::regex count(R"re(childCount="(\d+)")re");
  std::vector<shown> v;
  std::string text = unescape(result);
  for (std::sregex_iterator i(text.begin(), text.end(), object), end; i != end; ++i) {
    shown s{(*i)[2], (*i)[4], (*i)[1] == "container", 0};
    std::smatch m;
    std::string attrs = (*i)[3];
    if (std::regex_search(attrs, m, count)) s.child_count = std::stoull(m[1]);
    v.push_back(s);
  }
  return v;
}

// The children a requester sees, or the Browse error.
uint32_t children(server_rec *s, const std::string &id, bool remote, std::vector<shown> *out)
{
  cds_test::answer a = cds_test::browse(s, id, 0, 0, "", remote);
  if (!a.code) *out = objects_of(a.out("Result"));
  return a.code;
}

uint32_t metadata(server_rec *s, const std::string &id, bool remote)
{
  return cds_test::act(s, "Browse", cds_test::browse_args(id, "BrowseMetadata", 0, 0), remote).code;
}

std::string sorted_titles(std::vector<std::string> v)
{
  std::sort(v.begin(), v.end());
  std::string out;
  for (const std::string &t : v) out += t + "|";
  return out;
}

// --- one run ---

struct run {
  model m;
  std::unique_ptr<scanner> sc = std::make_unique<scanner>();
  std::string root;  // the share's container
  tarvo_test::scratch_dir aside_dir;  // where folders go while they are away
  int64_t clock = int64_t(time(nullptr)) + 1000;

  std::string disk(const std::string &folder) const { return folder.empty() ? sc->media : sc->media + "/" + folder; }
  std::string file_path(const m_file &f) const { return disk(f.folder) + "/" + f.name; }
  server_rec *s() const { return sc->s; }

  // A time later than any the files had: the walk sees the change even
  // within the second of the last one.
  void stamp(const std::string &path)
  {
    clock += 7;
    fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(clock - time(nullptr)));
  }

  // Waits until the scanner has walked every folder since now.
  bool settle()
  {
    share_scanner_recheck(s());
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (!std::atomic_ref<int32_t>(s()->scanner.recheck).load() && std::atomic_ref<int32_t>(s()->scanner.idle).load())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  bool start()
  {
    if (!sc->start()) return false;
    return settle();
  }

  // A folder's container: the child of its parent's that carries the
  // folder's path as its mark (a client's container may have its title),
  // else the one of its title that carries no mark; a kept one's by the
  // id it had.
  std::string folder_id(const std::string &f)
  {
    if (f.empty()) return root;
    if (auto k = m.kept.find(f); k != m.kept.end() && !k->second.id.empty()) return k->second.id;
    std::string parent = folder_id(model::parent_of(f)), name = f.substr(f.rfind('/') + 1), untitled;
    if (parent.empty() || !content_db_lock(s())) return "";
    std::string found;
    sys_ptralloc_rec children{};
    if (const didl_object *c = content_db_get(s(), parent.c_str())) content_db_children(s(), c, &children);
    for (uint32_t i = 0; i < children.len && found.empty(); i++) {
      const auto *o = static_cast<const didl_object *>(children.buf[i]);
      const char *mark = didl_attribute_get(&o->attributes, DIDL_NAME(AT_TARVOSCAN_FOLDER));
      const didl_property *t = didl_property_first(o, DIDL_NAME(EL_DC_TITLE));
      const char *id = didl_attribute_get(&o->attributes, DIDL_NAME(AT_ID));
      if (o->element != DIDL_NAME(EL_CONTAINER) || !id) continue;
      if (mark && mark == disk(f)) found = id;
      else if (!mark && t && t->text && name == t->text && untitled.empty()) untitled = id;
    }
    sys_ptralloc_free(&children);
    content_db_unlock(s());
    return found.empty() ? untitled : found;
  }
  // The ids of the containers kept for vanished folders, learnt once the
  // step that kept them is done: the child of the parent's whose mark was
  // emptied.
  void kept_learn()
  {
    for (auto &[f, k] : m.kept) {
      if (!k.id.empty()) continue;
      std::string parent = folder_id(model::parent_of(f)), name = f.substr(f.rfind('/') + 1);
      for (const node &n : children_of(s(), parent)) {
        if (n.title == name && kept_mark_emptied(n.id)) k.id = n.id;
      }
    }
  }
  bool kept_mark_emptied(const std::string &id)
  {
    if (!content_db_lock(s())) return false;
    const didl_object *o = content_db_get(s(), id.c_str());
    const char *mark = o ? didl_attribute_get(&o->attributes, DIDL_NAME(AT_TARVOSCAN_FOLDER)) : nullptr;
    bool emptied = mark && !*mark;
    content_db_unlock(s());
    return emptied;
  }
  std::string file_id(const m_file &f) { return child_titled(s(), folder_id(f.folder), f.t.title); }

  std::string holder_id(const m_client &c)
  {
    if (c.in >= 0) return m.clients[size_t(c.in)].id;
    return c.outside ? "0" : folder_id(c.folder);
  }

  tags tags_of(uint32_t b, const std::string &name)
  {
    return {name + " v" + std::to_string(++m.version), kArtists[b % 3], kAlbums[(b / 3) % 2], kGenres[(b / 6) % 2]};
  }

  void disk_op(const op &p);
  void away_op(const op &p);
  bool share_op(const op &p);
  void client_op(const op &p);
  void private_op(const op &p, bool on);
  void strip_op(const op &p);
  bool step(const op &p);
  std::string check();
  std::vector<std::string> expected_in(const std::string &f, bool remote);
  std::vector<std::string> subfolders_of(const std::string &f) const;
  std::vector<std::string> expected_in_client(size_t i, bool remote);
  std::string check_folder(const std::string &f);
  std::string check_client(size_t i);
  std::string check_categories();
  std::string check_marks();
  std::map<std::string, size_t> model_counts(bool remote);
  std::string check_counts();
  std::string check_events();
  std::string check_share();
};

void run::disk_op(const op &p)
{
  auto folders = m.folder_list();
  const std::string &folder = folders[p.a % folders.size()];
  switch (p.what) {
    case MKDIR: {
      std::string f = kFolders[p.a % 5];
      if (m.folders.count(f) || !m.folders.count(model::parent_of(f)) || !m.folder_may_come(f)) return;
      fs::create_directory(disk(f));
      m.folder_comes(f);
      return;
    }
    case RMDIR:
      if (folder.empty()) return;
      fs::remove_all(disk(folder));
      m.folder_gone(folder);
      return;
    case FILE_NEW: {
      m_file f{folder, "t" + std::to_string(p.b % 3) + ".mp3", {}, m.folders[folder], 0};
      if (fs::exists(file_path(f))) return;
      f.t = tags_of(p.b, f.name.substr(0, 2));
      f.uid = m.next_uid++;
      mp3_write(file_path(f), f.t);
      stamp(file_path(f));
      m.files.push_back(f);
      return;
    }
    case TXT_NEW:
      tarvo_test::write_file(disk(folder) + "/notes.txt", "not media");
      return;
    default:
      break;
  }
  if (m.files.empty()) return;
  m_file &f = m.files[p.a % m.files.size()];
  if (p.what == FILE_TOUCH) {
    stamp(file_path(f));
  } else if (p.what == FILE_RETAG) {
    f.t = tags_of(p.b, f.name.substr(0, 2));
    mp3_write(file_path(f), f.t);
    stamp(file_path(f));
  } else if (p.what == FILE_RM) {
    fs::remove(file_path(f));
    m.file_gone(f.uid);
  }
}

// A subfolder renamed out of the share, or one of those renamed back.
void run::away_op(const op &p)
{
  if (p.what == FOLDER_AWAY) {
    auto folders = m.folder_list();
    folders.erase(folders.begin());
    if (folders.empty()) return;
    m_aside a{folders[p.a % folders.size()], (aside_dir.path / std::to_string(m.version++)).string(), {}, {}};
    for (const std::string &g : m.folder_list())
      if (model::inside(g, a.folder)) a.folders.push_back(g);
    for (const m_file &x : m.files)
      if (model::inside(x.folder, a.folder)) a.files.push_back(x);
    fs::rename(disk(a.folder), a.disk);
    m.folder_gone(a.folder);
    m.aside.push_back(a);
    return;
  }
  if (m.aside.empty()) return;
  size_t i = p.a % m.aside.size();
  const m_aside &a = m.aside[i];
  if (m.folders.count(a.folder) || !m.folders.count(model::parent_of(a.folder))) return;
  for (const std::string &g : a.folders)
    if (!m.folder_may_come(g)) return;
  fs::rename(a.disk, disk(a.folder));
  // map order: parents first.
  for (const std::string &g : a.folders) m.folder_comes(g);
  for (m_file x : a.files) {
    x.uid = m.next_uid++;
    x.flag = m.folders.at(x.folder);
    m.files.push_back(x);
  }
  m.aside.erase(m.aside.begin() + long(i));
}

// The share's own folder renamed away and back, or removed and made again
// with the same files (a copy moved into place whole); false when the
// server did not start again.
bool run::share_op(const op &p)
{
  if ((p.what == SHARE_AWAY) == m.share_away) return true;
  if (p.stopped) sc->stop();
  std::string away = (aside_dir.path / "share").string();
  if (p.what == SHARE_AWAY) {
    fs::rename(disk(""), away);
  } else if (p.b % 2) {
    fs::rename(away, disk(""));
  } else {
    std::string copy = (aside_dir.path / "copy").string();
    fs::copy(away, copy, fs::copy_options::recursive);
    fs::remove_all(away);
    fs::rename(copy, disk(""));
  }
  m.share_away = p.what == SHARE_AWAY;
  return !p.stopped || start();
}

void run::client_op(const op &p)
{
  m_client c{p.what, "", -1, false, "", "", 0, false, true};
  auto folders = m.folder_list();
  auto boxes = m.client_containers();
  // An item in a client's container names a file of the share; one in a
  // folder's container names none (the walk owns that folder's files).
  if (p.what == CLIENT_CONTAINER) {
    c.outside = p.b % 3 == 0;
    c.folder = folders[p.a % folders.size()];
  } else if (p.what == CLIENT_ITEM && !(p.b % 2 && !boxes.empty())) {
    c.folder = folders[p.a % folders.size()];
  } else {
    if (boxes.empty() || (p.what == CLIENT_REF && m.files.empty())) return;
    c.in = boxes[p.a % boxes.size()];
  }
  if (m.held_with(c) >= kClientsPerHolder) return;
  c.title = "C" + std::to_string(m.next_client++);
  std::string made;
  if (p.what == CLIENT_CONTAINER) {
    // Now and then titled like a subfolder of its folder, made after it.
    for (const std::string &g : folders)
      if (!c.outside && p.b % 3 == 1 && !g.empty() && model::parent_of(g) == c.folder)
        c.title = g.substr(g.rfind('/') + 1);
    made = cds_test::container(s(), holder_id(c), c.title, "object.container");
  } else if (p.what == CLIENT_ITEM) {
    std::string file = c.in >= 0 && !m.files.empty() ? file_path(m.files[p.b % m.files.size()]) : "/nowhere/x.mp3";
    made = cds_test::item(s(), holder_id(c), c.title, "object.item.audioItem",
                          "<res protocolInfo=\"http-get:*:audio/mpeg:*\" tarvo:filename=\"" + file + "\"></res>");
  } else {
    m_file &f = m.files[p.b % m.files.size()];
    c.target = f.uid;
    made = cds_test::reference(s(), holder_id(c), file_id(f));
  }
  if (made.empty()) return;
  c.id = made;
  c.flag = m.holder_flag(c) || (c.what == CLIENT_REF && m.file(c.target)->flag);
  m.clients.push_back(c);
}

void run::private_op(const op &p, bool on)
{
  // The objects a mark may be given: subfolders, files, client containers.
  auto folders = m.folder_list();
  folders.erase(folders.begin());
  auto boxes = m.client_containers();
  size_t n = folders.size() + m.files.size() + boxes.size();
  if (!n) return;
  size_t k = p.a % n;
  std::string id;
  bool *flag;
  bool parent_flag;
  std::function<bool(const m_file &)> file_below;
  std::function<bool(const m_client &)> client_below;
  if (k < folders.size()) {
    std::string f = folders[k];
    id = folder_id(f);
    flag = &m.folders[f];
    parent_flag = m.folders[model::parent_of(f)];
    file_below = [f](const m_file &x) { return model::inside(x.folder, f); };
    client_below = [this, f](const m_client &c) {
      const m_client *top = &c;
      while (top->in >= 0) top = &m.clients[size_t(top->in)];
      return !top->outside && model::inside(top->folder, f);
    };
  } else if (k < folders.size() + m.files.size()) {
    m_file &x = m.files[k - folders.size()];
    id = file_id(x);
    flag = &x.flag;
    parent_flag = m.folders[x.folder];
    uint64_t uid = x.uid;
    file_below = [uid](const m_file &y) { return y.uid == uid; };
    client_below = [](const m_client &) { return false; };
  } else {
    int box = boxes[k - folders.size() - m.files.size()];
    id = m.clients[size_t(box)].id;
    flag = &m.clients[size_t(box)].flag;
    parent_flag = m.holder_flag(m.clients[size_t(box)]);
    client_below = [this, box](const m_client &c) {
      for (const m_client *x = &c; x->in >= 0; x = &m.clients[size_t(x->in)])
        if (x->in == box) return true;
      return false;
    };
    file_below = [](const m_file &) { return false; };
  }
  uint32_t want = (!on && *flag && parent_flag) ? 501 : 0;
  uint32_t got = cds_test::act(s(), "X_SetPrivate", {{"ObjectID", id}, {"Private", on ? "1" : "0"}}).code;
  EXPECT_EQ(got, want) << "X_SetPrivate " << id << " " << on;
  if (got || *flag == on) return;
  // The mark spreads down; the references to each file follow it.
  *flag = on;
  if (k < folders.size()) {
    for (auto &[f, fl] : m.folders)
      if (model::inside(f, folders[k])) fl = on;
    for (auto &[f, kept] : m.kept)
      if (model::inside(f, folders[k])) kept.flag = on;
  }
  std::set<uint64_t> changed;
  for (m_file &x : m.files)
    if (file_below(x) && (x.flag != on || &x.flag == flag)) {
      x.flag = on;
      changed.insert(x.uid);
    }
  for (m_client &c : m.clients) {
    if (!c.alive) continue;
    bool ref_to_private = c.what == CLIENT_REF && m.file(c.target) && m.file(c.target)->flag;
    if (client_below(c) && !(!on && ref_to_private)) c.flag = on;
    if (c.what == CLIENT_REF && changed.count(c.target) && !(!on && m.holder_flag(c))) c.flag = on;
  }
}

// While stopped, data.xml loses the mark of a subfolder or a reference in
// a private container (a hand-edited file, or one of an earlier build).
void run::strip_op(const op &p)
{
  std::vector<std::pair<std::string, bool *>> marked;
  for (auto &[f, fl] : m.folders)
    if (!f.empty() && fl && m.folders[model::parent_of(f)]) marked.emplace_back(folder_id(f), &fl);
  for (m_client &c : m.clients)
    if (c.alive && c.what == CLIENT_REF && c.flag && m.holder_flag(c) && !m.file(c.target)->flag)
      marked.emplace_back(c.id, &c.flag);
  sc->stop();
  if (!marked.empty()) {
    auto [id, flag] = marked[p.a % marked.size()];
    std::string text = sc->srv.data.get("data.xml");
    size_t at = text.find(" id=\"" + id + "\"");
    size_t end = text.find('>', at);
    size_t mark = text.find(" tarvo:private=\"1\"", at);
    if (at != std::string::npos && mark < end) {
      text.erase(mark, std::strlen(" tarvo:private=\"1\""));
      sc->srv.data.put("data.xml", text);
      *flag = false;
    }
  }
}

bool run::step(const op &p)
{
  // While the share is away only a restart and its return change
  // anything.
  if (m.share_away && p.what != RESTART && p.what != SHARE_BACK) return true;
  if (p.what == SHARE_AWAY || p.what == SHARE_BACK) return share_op(p) && settle();
  if (p.what == FOLDER_AWAY || p.what == FOLDER_BACK) {
    if (p.stopped) sc->stop();
    away_op(p);
    return p.stopped ? start() : settle();
  }
  if (p.what <= TXT_NEW) {
    if (p.stopped) sc->stop();
    disk_op(p);
    if (p.stopped) return start();
  } else if (p.what <= CLIENT_REF) {
    client_op(p);
  } else if (p.what <= PRIVATE_CLEAR) {
    private_op(p, p.what == PRIVATE_SET);
  } else {
    if (p.what == STRIP_MARK) strip_op(p);
    else sc->stop();
    // A build before the folders' marks read the file and wrote it back:
    // their namespace, unknown to it, passed over.
    if (p.what == OLD_BUILD) {
      for (auto &[f, k] : m.kept) k.unclaimed = true;
      std::string text = sc->srv.data.get("data.xml");
      for (size_t at; (at = text.find(DIDL_NS_TARVOSCAN_URI)) != std::string::npos;)
        text.replace(at, std::strlen(DIDL_NS_TARVOSCAN_URI), "urn:example:unknown/");
      sc->srv.data.put("data.xml", text);
      if (!sc->srv.start()) return false;
      sc->srv.stop();
    }
    return start();
  }
  return settle();
}

// The folders and kept containers whose parent is f.
std::vector<std::string> run::subfolders_of(const std::string &f) const
{
  std::vector<std::string> v;
  for (const auto &[g, fl] : m.folders)
    if (!g.empty() && model::parent_of(g) == f) v.push_back(g);
  for (const auto &[g, k] : m.kept)
    if (model::parent_of(g) == f) v.push_back(g);
  return v;
}

// The titles of what a folder's container holds, for either requester.
std::vector<std::string> run::expected_in(const std::string &f, bool remote)
{
  std::vector<std::string> v;
  for (const std::string &g : subfolders_of(f))
    if (!(remote && m.folder_hidden(g))) v.push_back(g.substr(g.rfind('/') + 1));
  for (const m_file &x : m.files)
    if (x.folder == f && !(remote && m.file_hidden(x))) v.push_back(x.t.title);
  for (const m_client &c : m.clients)
    if (c.alive && c.in < 0 && !c.outside && c.folder == f && !m.client_unseen(c, remote)) v.push_back(c.title);
  return v;
}

std::vector<std::string> run::expected_in_client(size_t i, bool remote)
{
  std::vector<std::string> v;
  for (const m_client &k : m.clients)
    if (k.alive && k.in == int(i) && !m.client_unseen(k, remote))
      v.push_back(k.what == CLIENT_REF ? m.file(k.target)->t.title : k.title);
  return v;
}

std::string run::check_folder(const std::string &f)
{
  std::string id = folder_id(f);
  if (id.empty()) return "no container for folder '" + f + "'";
  for (bool remote : {false, true}) {
    std::string who = "folder '" + f + "' " + (remote ? "remote" : "local");
    std::vector<shown> got;
    uint32_t code = children(s(), id, remote, &got);
    bool hidden = (remote && m.folder_hidden(f)) || m.share_away;
    if (hidden || code) {
      if (hidden != (code == 701) || metadata(s(), id, remote) != (hidden ? 701u : 0u))
        return who + ": Browse gave " + std::to_string(code);
      continue;
    }
    std::vector<std::string> titles;
    for (const shown &o : got) {
      titles.push_back(o.title);
      if (!o.container) continue;
      // A container's childCount counts what the requester sees in it.
      size_t want = 0;
      for (const std::string &sub : subfolders_of(f))
        if (folder_id(sub) == o.id) want = expected_in(sub, remote).size();
      for (size_t i = 0; i < m.clients.size(); i++)
        if (m.clients[i].alive && m.clients[i].id == o.id) want = expected_in_client(i, remote).size();
      if (o.child_count != want)
        return who + ": childCount of " + o.title + " " + std::to_string(o.child_count) + ", want " + std::to_string(want);
    }
    std::string want = sorted_titles(expected_in(f, remote)), have = sorted_titles(titles);
    if (want != have) return who + ": want " + want + " have " + have;
  }
  return {};
}

std::string run::check_client(size_t i)
{
  const m_client &c = m.clients[i];
  node n;
  if (!object_of(s(), c.id, &n)) return "client object " + c.title + " (" + c.id + ") is gone";
  for (bool remote : {false, true})
    if (metadata(s(), c.id, remote) != (m.client_unseen(c, remote) ? 701u : 0u))
      return "client object " + c.title + (remote ? ": remote" : ": local") + " metadata";
  if (c.what != CLIENT_CONTAINER) return {};
  for (bool remote : {false, true}) {
    std::vector<shown> got;
    uint32_t code = children(s(), c.id, remote, &got);
    if (m.client_unseen(c, remote)) {
      if (code != 701) return "client container " + c.title + " remote: Browse gave " + std::to_string(code);
      continue;
    }
    std::vector<std::string> titles;
    for (const shown &o : got) titles.push_back(o.title);
    std::string want = sorted_titles(expected_in_client(i, remote)), have = sorted_titles(titles);
    if (code || want != have)
      return "client container " + c.title + (remote ? " remote" : " local") + ": want " + want + " have " + have;
  }
  return {};
}

std::string run::check_categories()
{
  struct category {
    const char *root;
    std::function<std::string(const tags &)> of;
  } cats[] = {{"Container:MusicArtist", [](const tags &t) { return t.artist; }},
              {"Container:MusicAlbum", [](const tags &t) { return t.album; }},
              {"Container:MusicGenre", [](const tags &t) { return t.genre; }}};
  for (const category &cat : cats)
    for (bool remote : {false, true}) {
      std::map<std::string, uint64_t> want;
      for (const m_file &f : m.files)
        if (!(remote && m.file_hidden(f)) && !m.share_away) want[cat.of(f.t)]++;
      std::vector<shown> got;
      if (children(s(), cat.root, remote, &got)) return std::string(cat.root) + ": Browse failed";
      std::map<std::string, uint64_t> have;
      for (const shown &o : got) have[o.title] = o.child_count;
      if (want != have) {
        std::string w, h;
        for (auto &[t, n] : want) w += t + "=" + std::to_string(n) + " ";
        for (auto &[t, n] : have) h += t + "=" + std::to_string(n) + " ";
        return std::string(cat.root) + (remote ? " remote" : " local") + ": want " + w + "have " + h;
      }
    }
  return {};
}

// The count of private marks that spares remote looks at a library
// without any their walks is, after every step, the number of objects
// that carry one (read from each object, as the writer writes them).
std::string run::check_marks()
{
  if (!content_db_lock(s())) return "content database not locked";
  uint32_t want = 0, n = content_db_count(s());
  for (uint32_t i = 0; i < n; i++) {
    const didl_object *o = content_db_at(s(), i);
    const char *v = o ? didl_attribute_get(&o->attributes, DIDL_NAME(AT_TARVO_PRIVATE)) : nullptr;
    want += v && std::string(v) == "1";
  }
  uint32_t have = content_db_marked_count(s());
  content_db_unlock(s());
  if (want == have) return {};
  return "private marks counted " + std::to_string(have) + ", carried by " + std::to_string(want);
}

// --- counts and events ---

// The containers of a Search of the whole library, in order, with the
// childCount each is shown with.
std::vector<shown> search(server_rec *s, const std::string &criteria, const std::string &sort, bool remote,
                          uint32_t *code)
{
  cds_test::answer a = cds_test::act(s, "Search",
                                     {{"ContainerID", "0"}, {"SearchCriteria", criteria}, {"Filter", "*"},
                                      {"StartingIndex", "0"}, {"RequestedCount", "0"}, {"SortCriteria", sort}},
                                     remote);
  *code = a.code;
  return a.code ? std::vector<shown>{} : objects_of(a.out("Result"));
}

// The ids of the pairs "id,value,id,value..." of ContainerUpdateIDs.
std::set<std::string> update_ids(const std::string &pairs)
{
  std::set<std::string> ids;
  std::stringstream in(pairs);
  std::string id, value;
  while (std::getline(in, id, ',') && std::getline(in, value, ',')) ids.insert(id);
  return ids;
}

// The children the model gives each folder's and each client's container
// that the requester sees.
std::map<std::string, size_t> run::model_counts(bool remote)
{
  std::map<std::string, size_t> counts;
  for (const std::string &f : m.folder_list())
    if (!(remote && m.folder_hidden(f)) && !m.share_away) counts[folder_id(f)] = expected_in(f, remote).size();
  for (size_t i = 0; i < m.clients.size(); i++)
    if (m.clients[i].alive && m.clients[i].what == CLIENT_CONTAINER && !m.client_unseen(m.clients[i], remote))
      counts[m.clients[i].id] = expected_in_client(i, remote).size();
  return counts;
}

// A count in a Search criterion or a sort key is the count the requester
// is shown: a container matches @childCount = "K" exactly when the answer
// shows it with childCount K, an order by @childCount follows the counts
// shown, and a folder's or a client's container shows the model's count.
std::string run::check_counts()
{
  for (bool remote : {false, true}) {
    std::string who = remote ? "remote: " : "local: ";
    std::map<std::string, size_t> model = model_counts(remote);
    uint32_t code = 0;
    for (const char *sort : {"+@childCount,+@id", "-@childCount,+@id"}) {
      std::vector<shown> all = search(s(), "@childCount exists true", sort, remote, &code);
      if (code) return who + "Search of counts gave " + std::to_string(code);
      std::map<uint64_t, std::set<std::string>> by_count{{0, {}}};
      for (size_t i = 0; i < all.size(); i++) {
        const shown &o = all[i], *before = i ? &all[i - 1] : nullptr;
        if (before && (sort[0] == '+' ? o.child_count < before->child_count : o.child_count > before->child_count))
          return who + sort + " puts " + before->title + " (" + std::to_string(before->child_count) + ") before " +
                 o.title + " (" + std::to_string(o.child_count) + ")";
        if (auto f = model.find(o.id); f != model.end() && f->second != o.child_count)
          return who + "Search shows " + o.title + " with childCount " + std::to_string(o.child_count) + ", want " +
                 std::to_string(f->second);
        by_count[o.child_count].insert(o.id);
      }
      if (sort[0] == '-') continue;
      // And a count that nobody is shown matches nobody.
      by_count[by_count.rbegin()->first + 1];
      for (const auto &[k, want] : by_count) {
        std::set<std::string> have;
        const char *name = k % 2 ? "container@childCount" : "@childCount";
        for (const shown &o : search(s(), name + (" = \"" + std::to_string(k) + "\""), "", remote, &code))
          have.insert(o.id);
        if (code || have != want)
          return who + name + " = " + std::to_string(k) + " matched " + sorted_titles({have.begin(), have.end()}) +
                 " want " + sorted_titles({want.begin(), want.end()});
      }
    }
    // A folder's children in the order of their counts, as Browse keeps it.
    for (const std::string &f : m.folder_list()) {
      if ((remote && m.folder_hidden(f)) || m.share_away) continue;
      cds_test::answer a = cds_test::browse(s(), folder_id(f), 0, 0, "-@childCount,+dc:title", remote);
      uint64_t last = UINT64_MAX;
      for (const shown &o : objects_of(a.out("Result"))) {
        if (!o.container) continue;
        if (o.child_count > last)
          return who + "Browse of folder '" + f + "' by -@childCount puts " + o.title + " (" +
                 std::to_string(o.child_count) + ") after one of " + std::to_string(last);
        last = o.child_count;
      }
    }
  }
  return {};
}

// The share is listed in Container:UserFiles unless its folder is away.
std::string run::check_share()
{
  for (bool remote : {false, true}) {
    std::vector<shown> got;
    if (children(s(), "Container:UserFiles", remote, &got)) return "Container:UserFiles: Browse failed";
    bool listed = std::any_of(got.begin(), got.end(), [this](const shown &o) { return o.id == root; });
    if (listed == m.share_away) return std::string("the share ") + (listed ? "is" : "is not") + " listed";
  }
  return {};
}

// Events and QueryStateVariable name to a remote requester every changed
// container it sees and none that it does not see; a local requester is
// named them all.  The initial event of a subscription says the same.
std::string run::check_events()
{
  std::map<std::string, bool> hidden;
  for (const std::string &f : m.folder_list()) hidden[folder_id(f)] = m.folder_hidden(f) || m.share_away;
  for (const m_client &c : m.clients)
    if (c.alive && c.what == CLIENT_CONTAINER) hidden[c.id] = m.client_unseen(c, true);
  std::string pairs[2];
  for (bool remote : {false, true}) {
    if (cds_test::query(s(), "ContainerUpdateIDs", remote, &pairs[remote]))
      return std::string("QueryStateVariable failed for a ") + (remote ? "remote" : "local") + " requester";
    std::string body = cds_test::subscribed(s(), remote);
    if (body.find("<ContainerUpdateIDs>" + pairs[remote] + "</ContainerUpdateIDs>") == std::string::npos)
      return std::string("the initial event of a ") + (remote ? "remote" : "local") + " subscriber says otherwise: " + body;
  }
  std::set<std::string> local = update_ids(pairs[0]), remote = update_ids(pairs[1]);
  for (const std::string &id : local) {
    // Containers the model does not hold (categories, the share's own)
    // are seen when the remote requester can look at them.
    auto h = hidden.find(id);
    bool sees = h != hidden.end() ? !h->second : metadata(s(), id, true) == 0;
    if (sees != (remote.count(id) != 0))
      return "ContainerUpdateIDs of a remote requester " + std::string(sees ? "lacks " : "names the hidden ") + id;
  }
  for (const std::string &id : remote)
    if (!local.count(id)) return "ContainerUpdateIDs of a remote requester names " + id + ", unknown to a local one";
  return {};
}

std::string run::check()
{
  kept_learn();
  if (std::string e = check_marks(); !e.empty()) return e;
  if (std::string e = check_counts(); !e.empty()) return e;
  if (std::string e = check_events(); !e.empty()) return e;
  if (std::string e = check_share(); !e.empty()) return e;
  for (const std::string &f : m.folder_list())
    if (std::string e = check_folder(f); !e.empty()) return e;
  for (const auto &[f, k] : m.kept) {
    if (k.id.empty()) return "no container kept for folder '" + f + "'";
    if (std::string e = check_folder(f); !e.empty()) return e;
  }
  for (size_t i = 0; i < m.clients.size(); i++)
    if (m.clients[i].alive)
      if (std::string e = check_client(i); !e.empty()) return e;
  return check_categories();
}

// The step at which a sequence first fails (with what), or -1.
struct outcome {
  int step = -1;
  std::string what;
};

outcome replay(const std::vector<op> &ops)
{
  run r;
  if (!r.sc->start() || r.sc->share(r.sc->media) || !r.settle()) return {0, "the scanner did not start"};
  r.root = r.sc->share_id(r.sc->media);
  for (size_t i = 0; i < ops.size(); i++) {
    if (!r.step(ops[i])) return {int(i), "the scanner did not settle"};
    if (std::string e = r.check(); !e.empty()) return {int(i), e};
  }
  return {};
}

std::vector<op> sequence(uint64_t seed, size_t n)
{
  std::mt19937_64 g(seed);
  // Weights: the disk most, restarts and lost marks now and then.
  const int weight[KINDS] = {8, 3, 12, 5, 5, 4, 2, 4, 3, 6, 4, 4, 2, 2, 3, 2, 3, 1, 8};
  std::discrete_distribution<int> pick(std::begin(weight), std::end(weight));
  std::vector<op> ops;
  for (size_t i = 0; i < n; i++) {
    op p{pick(g), uint32_t(g() % 1000), uint32_t(g() % 1000), false};
    p.stopped = (p.what <= TXT_NEW || p.what >= FOLDER_AWAY) && g() % 6 == 0;
    ops.push_back(p);
  }
  return ops;
}

// The shortest failing sequence found by leaving out runs of steps, within
// a bounded number of replays.
std::vector<op> shrink(std::vector<op> ops, outcome *last)
{
  ops.resize(size_t(last->step) + 1);
  int budget = 40;
  for (size_t chunk = ops.size() / 2; chunk >= 1 && budget > 0; chunk /= 2)
    for (size_t at = 0; at + chunk <= ops.size() && budget > 0;) {
      std::vector<op> fewer(ops);
      fewer.erase(fewer.begin() + long(at), fewer.begin() + long(at + chunk));
      budget--;
      outcome o = replay(fewer);
      if (o.step >= 0) {
        fewer.resize(size_t(o.step) + 1);
        ops = fewer;
        *last = o;
      } else {
        at += chunk;
      }
    }
  return ops;
}

void expect_holds(const std::vector<op> &ops, const std::string &seed_text)
{
  outcome o = replay(ops);
  if (o.step < 0) return;
  std::vector<op> small = shrink(ops, &o);
  ADD_FAILURE() << seed_text << "fails at step " << o.step << ": " << o.what << "\nshortest failing sequence:\n"
                << describe(small);
}

op at(int what, uint32_t a = 0, uint32_t b = 0, bool stopped = false) { return {what, a, b, stopped}; }

// The named cases first: a folder holding only a file the scanner does
// not list, gone while the server was down; a client's container in a
// folder holding an item of a file of that folder, through a walk of the
// folder; a user's references to a file that is touched and retagged,
// through a restart; a private file's artist, album and genre; a folder
// and a reference below a private container whose own marks data.xml
// lost.
TEST(LibraryModel, NamedCasesHold)
{
  expect_holds({at(MKDIR, 0), at(TXT_NEW, 1), at(MKDIR, 1), at(RMDIR, 1, 0, true), at(RESTART)}, "vanished folder: ");
  expect_holds({at(MKDIR, 0), at(FILE_NEW, 1, 0), at(CLIENT_CONTAINER, 1, 1), at(CLIENT_ITEM, 0, 1), at(FILE_NEW, 1, 1),
                at(RESTART), at(FILE_NEW, 1, 2)},
               "client container in a folder: ");
  expect_holds({at(FILE_NEW, 0, 0), at(CLIENT_CONTAINER, 0, 0), at(CLIENT_REF, 0, 0), at(FILE_TOUCH, 0),
                at(FILE_RETAG, 0, 4), at(RESTART), at(FILE_TOUCH, 0)},
               "client references: ");
  expect_holds({at(FILE_NEW, 0, 0), at(FILE_NEW, 0, 4), at(PRIVATE_SET, 0), at(FILE_RETAG, 1, 7), at(PRIVATE_CLEAR, 0)},
               "private file: ");
  expect_holds({at(MKDIR, 0), at(MKDIR, 2), at(PRIVATE_SET, 0), at(STRIP_MARK, 0), at(FILE_NEW, 2, 1),
                at(PRIVATE_CLEAR, 0)},
               "folder below a private one, its mark lost: ");
  expect_holds({at(FILE_NEW, 0, 0), at(CLIENT_CONTAINER, 0, 0), at(CLIENT_REF, 0, 0), at(PRIVATE_SET, 1),
                at(STRIP_MARK, 0)},
               "reference in a private container, its mark lost: ");
  // Two folders whose stored counts order them one way and whose counts
  // seen from afar the other way.
  expect_holds({at(MKDIR, 0), at(MKDIR, 1), at(FILE_NEW, 1, 0), at(FILE_NEW, 1, 1), at(FILE_NEW, 1, 2),
                at(FILE_NEW, 2, 0), at(FILE_NEW, 2, 1), at(PRIVATE_SET, 2), at(PRIVATE_SET, 3)},
               "folders counted with private files: ");
}

// A folder and the share's own folder away and back with what clients
// made in them: a client's item and container in a subfolder renamed away
// (and one in a folder below it), kept and taken back; the share renamed
// away while the server runs and while it is stopped, and removed and
// made again with the same files, its items' ids and the references to
// them kept; a container a client titled like a subfolder through the
// one-time marking of a data.xml of a build that knew no marks.
TEST(LibraryModel, FoldersAndTheShareAwayAndBackKeepWhatClientsMade)
{
  expect_holds({at(MKDIR, 0), at(MKDIR, 2), at(FILE_NEW, 1, 0), at(CLIENT_ITEM, 1, 0), at(CLIENT_CONTAINER, 2, 1),
                at(FOLDER_AWAY, 0), at(RESTART), at(FOLDER_BACK, 0), at(FILE_NEW, 1, 1)},
               "folder renamed away and back: ");
  expect_holds({at(MKDIR, 0), at(MKDIR, 2), at(CLIENT_ITEM, 2, 0), at(RMDIR, 1), at(MKDIR, 0), at(MKDIR, 2)},
               "folder removed and made again: ");
  expect_holds({at(FILE_NEW, 0, 0), at(MKDIR, 0), at(FILE_NEW, 1, 4), at(CLIENT_CONTAINER, 0, 0),
                at(CLIENT_REF, 0, 0), at(CLIENT_ITEM, 1, 0), at(SHARE_AWAY), at(SHARE_BACK, 0, 1),
                at(SHARE_AWAY, 0, 0, true), at(RESTART), at(SHARE_BACK, 0, 0, true), at(SHARE_AWAY),
                at(SHARE_BACK, 0, 0)},
               "share away and back: ");
  expect_holds({at(MKDIR, 0), at(CLIENT_CONTAINER, 0, 1), at(OLD_BUILD), at(RMDIR, 1)},
               "a client's container titled like a subfolder through the marking: ");
}

TEST(LibraryModel, RandomSequencesKeepWhatEachRequesterSees)
{
  uint64_t seed = 61;
  size_t steps = 200;
  if (const char *v = std::getenv("TARVO_TEST_MODEL_SEED")) seed = std::strtoull(v, nullptr, 10);
  if (const char *v = std::getenv("TARVO_TEST_MODEL_STEPS")) steps = std::strtoull(v, nullptr, 10);
  expect_holds(sequence(seed, steps), "seed " + std::to_string(seed) + " (TARVO_TEST_MODEL_SEED), " + std::to_string(steps) +
                                          " steps (TARVO_TEST_MODEL_STEPS): ");
}

}  // namespace
