// How requesters see objects of the content database: what a requester
// that is not local may not see, the counts it reads and the changed
// containers it is told of, and reference items shown with their
// target's properties.  Under the content-database lock.
#pragma once

#include <vennard/content_db.h>
#include <vennard/didl.h>
#include <vennard/server.h>

#include <tarvo_util/sys_owner.h>

#include <cstdint>
#include <vector>

// tarvo:private is "1" on the object, or on the object a reference names.
bool object_private(server_rec *s, const didl_object *o);
// The object is a reference whose target is private.
bool object_target_private(server_rec *s, const didl_object *o);

// What a look at objects makes for them goes when the look ends: a reader
// of many objects (a Search of the whole library) holds one look's
// objects at a time.
struct look {
  server_rec *s;
  content_db_made_mark mark;
  explicit look(server_rec *server) : s(server) { content_db_made_mark_take(s, &mark); }
  ~look() { content_db_made_rewind(s, &mark); }
  look(const look &) = delete;
  look &operator=(const look &) = delete;
};

// What a requester that is not local may see: nothing private, nothing
// below a private container, no reference to an object so hidden, and no
// category container (an artist, album or genre made from tags, a
// playlist's view) none of whose children it sees.  Nor may any
// requester, local ones too, see a share whose folder is away, or what is
// below it or refers to it.  Every path to an object (Browse of it or of
// its container, Search, its media) asks here.  Chains of containers
// already seen are kept for the life of the record, which must not
// outlive the hold of the lock.
class remote_sight {
 public:
  // memo: keep the chains seen (a look at many objects).  local: the
  // requester sees private objects.
  explicit remote_sight(server_rec *s, bool memo = true, bool local = false)
      : s_(s), memo_(memo), local_(local), none_(local && !content_db_away_count(s)),
        open_((local || !content_db_marked_count(s)) && !content_db_away_count(s)) {}
  bool hidden(const didl_object *o);
  // The same for the object at an index position.
  bool hidden_at(uint32_t position) { return hidden_in(position, true); }
  // The container's children that are not hidden.
  uint64_t children_seen(const didl_object *container);
  // The object at the position, or a container above it, is private.
  bool chain_hidden(uint32_t position);
  // Nothing is hidden from this requester, so every count it reads is the
  // stored one.
  bool sees_all() const { return none_; }

 private:
  bool hidden_in(uint32_t position, bool category_ok);
  // The object's own mark hides it from this requester.
  bool own_mark(const content_db_links &l) const { return (l.marked && !local_) || l.away; }
  server_rec *s_;
  bool memo_;
  bool local_;
  // A local requester while no share is away: nothing is hidden.
  bool none_;
  // No object carries a mark that hides it from this requester: no chain
  // and no target hides anything, only a category container without
  // children.
  bool open_;
  std::vector<uint8_t> known_;  // by position: 0 not yet, 1 open, 2 hidden
  std::vector<uint32_t> path_;
};

// The container holds category containers (Container:MusicArtist...).
bool category_root(const char *id);

// A count that a requester reads, in a Search criterion or a sort key as
// in the answer, is the count it sees: where anything is hidden from it (a
// remote requester, or any while a share is away) a container's
// @childCount is children_seen, never the stored count, which would tell
// it that a private child exists.
struct count_room {
  std::vector<void *> values;
  char count[CONTENT_DB_NUMBER_SIZE];
};
// The criteria or the sort keys read a count (nullptr: none given).
bool names_count(const didl_search *search, const didl_sort_criteria *sort);
// view, the view of the stored object o, with the count the requester of
// sight sees; its values are then room's until room's next use.  false
// when memory runs out.
bool view_count_seen(remote_sight &sight, const didl_object *o, didl_object *view, count_room *room);

// Events and QueryStateVariable name changed containers by id: a
// requester that is not local is named only the containers it sees
// (remote_sight::hidden is false), since an id would tell it that a
// private container exists and when it changes.  A local requester is
// named every one.
bool container_update_ids(server_rec *s, bool local, sys_stralloc_rec *out);
// The event's bodies, one for each audience of subscribers: remote ones
// (audience 0, which is also any subscriber of unknown standing) and
// local ones (audience 1).  A subscribe handler answers event_audience.
constexpr uint32_t kEventAudiences = 2;
bool event_bodies(server_rec *s, own::stralloc (&bodies)[kEventAudiences]);
bool event_body(server_rec *s, bool local, sys_stralloc_rec *out);
inline int event_audience(bool local) { return local ? 2 : 1; }

// A reference item as requesters see it: its own attributes and element
// with its target's properties, sharing both (never free the view).  Other
// objects are copied as they are.  false when the target is missing.
bool object_view(server_rec *s, const didl_object *o, didl_object *view);
// The text of the object's first upnp:class, or nullptr.
const char *object_class(const didl_object *o);
