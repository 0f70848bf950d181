// What remote requesters' looks keep between them: the count of private
// marks (how many live objects carry tarvo:private="1"), so that a look at
// a library without any skips the walks that look for them, and counts
// kept per container until anything in the database changes.
//
// Invariant of the count, at every query under the lock: an entry has
// CONTENT_ENTRY_MARKED exactly when it was counted, marked equals the
// number of live entries with it, and an entry whose mark can differ from
// its bit is in touched (or marks_unknown is set).  A mark changes only on
// an object that is new to the index (entry_append), given out to edit
// (content_db_own) or given a new object (entry_changed): each is touched
// there and read again at every query until the lock goes, since its
// holder may edit it after a query.  A destroyed entry leaves the count
// when the index closes up; a load counts everything again.
//
// The change counter goes up with each of those and with every container
// counted up, order forgotten, index closed up or freed and load: a count
// kept under one value of it is what the look would find again.
#include "content_db_impl.h"

#include <new>
#include <unordered_map>

struct content_db_kept {
  uint64_t changes = 0;  // the counter the counts were kept under
  std::unordered_map<const content_entry *, uint64_t> counts[CONTENT_DB_KEPT_KINDS];
};

namespace cdb {

bool entry_marked(const content_entry *e)
{
  if (compact(e)) return (e->flags & CONTENT_ENTRY_PRIVATE) != 0;
  const char *v = encoded(e) && !e->object ? didl::encoded_attribute(e->encoding, DIDL_NAME(AT_TARVO_PRIVATE))
                  : e->object             ? didl_attribute_get(&e->object->attributes, DIDL_NAME(AT_TARVO_PRIVATE))
                                          : nullptr;
  return v && v[0] == '1' && !v[1];
}

namespace {

// The entry's bit and the count follow its mark.
void mark_read(server_rec *s, content_entry *e)
{
  bool now = entry_marked(e), was = (e->flags & CONTENT_ENTRY_MARKED) != 0;
  if (now == was) return;
  e->flags ^= CONTENT_ENTRY_MARKED;
  if (now) db(s).marked++;
  else db(s).marked--;
}

void marks_recount(server_rec *s)
{
  content_db_rec &d = db(s);
  d.marked = 0;
  for (uint32_t i = 0; i < d.index.len; i++) {
    content_entry *e = entry_at(s, i);
    e->flags &= ~CONTENT_ENTRY_MARKED;
    if (!removed(e)) mark_read(s, e);
  }
  d.marks_unknown = 0;
}

}  // namespace

void changed(server_rec *s) { db(s).changes++; }

void marks_touch(server_rec *s, content_entry *e)
{
  changed(s);
  if (e->flags & CONTENT_ENTRY_TOUCHED) return;
  if (sys_ptralloc_append(&db(s).touched, e)) e->flags |= CONTENT_ENTRY_TOUCHED;
  else db(s).marks_unknown = 1;  // counted again at the next query
}

void marks_settle(server_rec *s, bool final)
{
  content_db_rec &d = db(s);
  if (d.marks_unknown) marks_recount(s);
  for (uint32_t i = 0; i < d.touched.len; i++) {
    auto *e = static_cast<content_entry *>(d.touched.buf[i]);
    // A removed entry stays counted until the index closes up: too many
    // only takes the long way.
    if (!removed(e)) mark_read(s, e);
    if (final) e->flags &= ~CONTENT_ENTRY_TOUCHED;
  }
  if (final) d.touched.len = 0;
}

void marks_close_up(server_rec *s)
{
  content_db_rec &d = db(s);
  changed(s);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < d.touched.len; i++)
    if (!removed(static_cast<content_entry *>(d.touched.buf[i]))) d.touched.buf[kept++] = d.touched.buf[i];
  d.touched.len = kept;
  for (uint32_t i = 0; i < d.index.len; i++) {
    const content_entry *e = entry_at(s, i);
    if (removed(e) && (e->flags & CONTENT_ENTRY_MARKED)) d.marked--;
    if (removed(e) && (e->flags & CONTENT_ENTRY_AWAY)) d.away--;
  }
}

void marks_forget(server_rec *s)
{
  content_db_rec &d = db(s);
  changed(s);
  delete d.kept;
  d.kept = nullptr;
  sys_ptralloc_free(&d.touched);
  d.touched = sys_ptralloc_rec{};
  d.marked = 0;
  d.away = 0;
  // Whatever fills the index next (a load) is counted at the first query.
  d.marks_unknown = 1;
}

}  // namespace cdb

using namespace cdb;

extern "C" {

uint32_t content_db_marked_count(server_rec *s)
{
  marks_settle(s, false);
  return db(s).marked;
}

uint64_t content_db_changes(server_rec *s) { return db(s).changes; }

uint32_t content_db_away_count(server_rec *s) { return db(s).away; }

int content_db_away_set(server_rec *s, const char *id, int away)
{
  content_entry *e = id ? live_entry(s, id) : nullptr;
  if (!e || !is_container(e->object)) return 0;
  if (((e->flags & CONTENT_ENTRY_AWAY) != 0) == (away != 0)) return 1;
  e->flags ^= CONTENT_ENTRY_AWAY;
  if (away) db(s).away++;
  else db(s).away--;
  // Every order and count kept for requesters may hold what is hidden now.
  changed(s);
  content_db_order_forget(s, nullptr);
  content_db_bump(s, e->object, 1, 0, 1);
  return 1;
}

int content_db_kept_count(server_rec *s, const didl_object *container, uint32_t kind, uint64_t *value)
{
  const content_db_kept *k = db(s).kept;
  const content_entry *e = kind < CONTENT_DB_KEPT_KINDS && k && k->changes == db(s).changes ? entry_of(s, container) : nullptr;
  if (!e) return 0;
  auto at = k->counts[kind].find(e);
  if (at == k->counts[kind].end()) return 0;
  *value = at->second;
  return 1;
}

void content_db_keep_count(server_rec *s, const didl_object *container, uint32_t kind, uint64_t value)
{
  content_db_rec &d = db(s);
  content_entry *e = kind < CONTENT_DB_KEPT_KINDS ? entry_of(s, container) : nullptr;
  if (!e) return;
  try {
    if (!d.kept) d.kept = new content_db_kept;
    if (d.kept->changes != d.changes) {
      for (auto &c : d.kept->counts) c.clear();
      d.kept->changes = d.changes;
    }
    // Bounded by the containers looked at between two changes.
    d.kept->counts[kind][e] = value;
  } catch (const std::bad_alloc &) {
    // Not kept: counted again next time.
  }
}

}  // extern "C"
