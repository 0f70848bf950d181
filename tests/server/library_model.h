// The model of the library test (test_library_model.cpp): the steps of a
// sequence, the tagged files it writes, and what it expects the library
// to hold: folders, files and what clients made, with their private
// marks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tarvo_test.h"

namespace library_model {

inline const char *const kFolders[] = {"a", "b", "a/c", "b/d", "a/c/e"};
inline const char *const kArtists[] = {"Ann", "Bob", "Cyd"};
inline const char *const kAlbums[] = {"Xen", "Yew"};
inline const char *const kGenres[] = {"Jazz", "Folk"};
// What clients make in one container, like the three file names of a
// folder: a long sequence churns a library of bounded size, so that each
// step's check costs the same at step 20,000 as at step 200.
inline constexpr size_t kClientsPerHolder = 3;

enum kind {
  MKDIR, RMDIR, FILE_NEW, FILE_TOUCH, FILE_RETAG, FILE_RM, TXT_NEW,  // the disk
  CLIENT_CONTAINER, CLIENT_ITEM, CLIENT_REF, PRIVATE_SET, PRIVATE_CLEAR, RESTART, STRIP_MARK, OLD_BUILD,
  FOLDER_AWAY, FOLDER_BACK, SHARE_AWAY, SHARE_BACK,  // folders and the share's own away and back
  KINDS
};
inline const char *const kNames[] = {"mkdir",     "rmdir",  "file-new",      "file-touch",    "file-retag",
                              "file-rm",   "txt-new", "client-container", "client-item", "client-ref",
                              "private-set", "private-clear", "restart", "strip-mark", "old-build",
                              "folder-away", "folder-back", "share-away", "share-back"};

struct op {
  int what;
  uint32_t a, b;
  bool stopped;  // a disk change made while the server is down
};

inline std::string describe(const std::vector<op> &ops)
{
  std::ostringstream o;
  for (const op &p : ops) o << "  " << kNames[p.what] << "(" << p.a << "," << p.b << ")" << (p.stopped ? " stopped" : "") << "\n";
  return o.str();
}

struct tags {
  std::string title, artist, album, genre;
};

// An MP3 file: an ID3v2.3 tag with the four frames, then a few silent
// MPEG-1 layer III frames.
inline void mp3_write(const std::string &path, const tags &t)
{
  std::string frames;
  auto frame = [&](const char *id, const std::string &text) {
    uint32_t n = uint32_t(text.size() + 1);
    frames += id;
    for (int i = 3; i >= 0; i--) frames += char((n >> (8 * i)) & 0xff);
    frames += std::string(2, '\0') + '\0' + text;
  };
  frame("TIT2", t.title);
  frame("TPE1", t.artist);
  frame("TALB", t.album);
  frame("TCON", t.genre);
  uint32_t n = uint32_t(frames.size());
  std::string file = std::string("ID3\x03\0\0", 6);
  for (int i = 3; i >= 0; i--) file += char((n >> (7 * i)) & 0x7f);
  file += frames;
  for (int i = 0; i < 4; i++) file += std::string("\xff\xfb\x90\x00", 4) + std::string(413, '\0');
  tarvo_test::write_file(path, file);
}

// --- the model ---

struct m_file {
  std::string folder, name;  // folder "" is the share's own
  tags t;
  bool flag = false;
  uint64_t uid = 0;
};
// What a client made: a container, an item or a reference.
struct m_client {
  int what;                    // CLIENT_CONTAINER, CLIENT_ITEM, CLIENT_REF
  std::string folder;          // its container is the folder's, or
  int in = -1;                 // the client container's (index), or
  bool outside = false;        // the root's
  std::string title, id;
  uint64_t target = 0;         // of a reference: the file's uid
  bool flag = false;
  bool alive = true;
};

// The container of a vanished folder, kept for what clients made in it.
struct m_kept {
  std::string id;          // learnt after the step that kept it
  bool flag = false;
  bool unclaimed = false;  // a build that knew no folder marks lost its claim on the folder
};
// A subfolder moved out of the share, with what it held.
struct m_aside {
  std::string folder;                // where it was
  std::string disk;                  // where it is now
  std::vector<std::string> folders;  // it and the folders below it, parents first
  std::vector<m_file> files;
};

struct model {
  std::map<std::string, bool> folders{{"", false}};  // and their own marks
  std::map<std::string, m_kept> kept;                // by the folder's path
  std::vector<m_aside> aside;
  bool share_away = false;                           // the share's own folder
  std::vector<m_file> files;
  std::vector<m_client> clients;
  uint64_t next_uid = 1;
  uint64_t next_client = 0;
  int version = 0;

  static std::string parent_of(const std::string &f)
  {
    size_t slash = f.rfind('/');
    return slash == std::string::npos ? (f.empty() ? "-" : "") : f.substr(0, slash);
  }
  static bool inside(const std::string &path, const std::string &folder)
  {
    return path == folder || (path.size() > folder.size() && !path.compare(0, folder.size(), folder) &&
                              path[folder.size()] == '/');
  }
  // The private mark of a folder's container, or of one kept.
  bool mark_of(const std::string &f) const
  {
    auto k = kept.find(f);
    return folders.count(f) ? folders.at(f) : k != kept.end() && k->second.flag;
  }
  bool folder_hidden(const std::string &f) const
  {
    for (std::string p = f; p != "-"; p = parent_of(p))
      if (mark_of(p)) return true;
    return false;
  }
  m_file *file(uint64_t uid)
  {
    for (m_file &f : files)
      if (f.uid == uid) return &f;
    return nullptr;
  }
  bool file_hidden(const m_file &f) const { return f.flag || folder_hidden(f.folder); }
  // The container that holds a client's object: its own mark and chain.
  bool holder_flag(const m_client &c) const
  {
    if (c.in >= 0) return clients[size_t(c.in)].flag;
    return !c.outside && mark_of(c.folder);
  }
  bool holder_hidden(const m_client &c) const
  {
    if (c.in >= 0) return client_hidden(clients[size_t(c.in)]);
    return !c.outside && folder_hidden(c.folder);
  }
  bool client_hidden(const m_client &c) const
  {
    if (c.flag || holder_hidden(c)) return true;
    if (c.what != CLIENT_REF) return false;
    const m_file *f = const_cast<model *>(this)->file(c.target);
    return !f || file_hidden(*f);
  }
  // The client objects already in the container that would hold c.
  size_t held_with(const m_client &c) const
  {
    size_t n = 0;
    for (const m_client &k : clients)
      n += k.alive && k.in == c.in && (c.in >= 0 || (k.outside == c.outside && (c.outside || k.folder == c.folder)));
    return n;
  }
  // Drops the client objects that are gone; a container outlives none of
  // its own, so each live one's container is live and moves with it.
  void forget_gone()
  {
    std::vector<int> moved(clients.size(), -1);
    size_t kept = 0;
    for (size_t i = 0; i < clients.size(); i++) {
      if (!clients[i].alive) continue;
      moved[i] = int(kept);
      clients[kept] = clients[i];
      if (clients[kept].in >= 0) clients[kept].in = moved[size_t(clients[kept].in)];
      kept++;
    }
    clients.resize(kept);
  }
  void file_gone(uint64_t uid)
  {
    for (m_client &c : clients)
      if (c.alive && c.what == CLIENT_REF && c.target == uid) c.alive = false;
    std::erase_if(files, [uid](const m_file &f) { return f.uid == uid; });
    forget_gone();
  }
  // A share's folder is away: nothing in the share is seen, nor a
  // reference to its files.
  bool away_hides(const m_client &c) const
  {
    const m_client *top = &c;
    while (top->in >= 0) top = &clients[size_t(top->in)];
    return share_away && (!top->outside || c.what == CLIENT_REF);
  }
  bool client_unseen(const m_client &c, bool remote) const { return (remote && client_hidden(c)) || away_hides(c); }
  // The folder f has gone: its files' items with it, and the references
  // to them; the containers of it and the folders below it stay where
  // they hold what a client made, with that.
  void folder_gone(const std::string &f)
  {
    std::vector<uint64_t> gone;
    for (const m_file &x : files)
      if (inside(x.folder, f)) gone.push_back(x.uid);
    for (uint64_t uid : gone) file_gone(uid);
    std::vector<std::string> below;
    for (const auto &e : folders)
      if (inside(e.first, f)) below.push_back(e.first);
    for (const auto &e : kept)
      if (inside(e.first, f)) below.push_back(e.first);
    for (const std::string &g : below) {
      bool holds = std::any_of(clients.begin(), clients.end(), [&](const m_client &c) {
        return c.alive && c.in < 0 && !c.outside && inside(c.folder, g);
      });
      if (holds && !kept.count(g)) kept[g] = m_kept{"", mark_of(g), false};
      if (!holds) kept.erase(g);
    }
    forget_gone();
    std::erase_if(folders, [&](const auto &e) { return inside(e.first, f); });
  }
  // A folder of that path comes in the share: the container kept for it,
  // else a new one with its parent's mark.
  void folder_comes(const std::string &f)
  {
    auto k = kept.find(f);
    folders[f] = k != kept.end() ? k->second.flag : folders.at(parent_of(f));
    if (k != kept.end()) kept.erase(k);
  }
  // A folder of that path cannot come without making two containers of
  // its title that the model could not tell apart: a kept one whose claim
  // was lost, or a client's container of its title in its parent.
  bool folder_may_come(const std::string &f) const
  {
    auto k = kept.find(f);
    if (k != kept.end() && k->second.unclaimed) return false;
    std::string name = f.substr(f.rfind('/') + 1);
    return std::none_of(clients.begin(), clients.end(), [&](const m_client &c) {
      return c.alive && c.what == CLIENT_CONTAINER && c.in < 0 && !c.outside && c.folder == parent_of(f) &&
             c.title == name;
    });
  }
  std::vector<std::string> folder_list() const
  {
    std::vector<std::string> v;
    for (const auto &e : folders) v.push_back(e.first);
    return v;
  }
  std::vector<int> client_containers() const
  {
    std::vector<int> v;
    for (size_t i = 0; i < clients.size(); i++)
      if (clients[i].alive && clients[i].what == CLIENT_CONTAINER) v.push_back(int(i));
    return v;
  }
};

}  // namespace library_model
