// How requesters see objects of the content database.
#include "object_view.h"

#include <vennard/content_db.h>

#include <tarvo_util/sys_owner.h>
#include <tarvo_util/sys_str.h>

#include <cstring>
#include <new>

namespace {

bool marked(const didl_object *o)
{
  const char *p = didl_attribute_get(&o->attributes, DIDL_NAME(AT_TARVO_PRIVATE));
  return p && !sys_str_diff(p, "1");
}

// The containers that the filing makes its category containers in.
constexpr const char *kCategoryRoots[] = {
    "Container:MusicArtist", "Container:MusicGenre", "Container:MusicAlbum",    "Container:VideoActor",
    "Container:VideoGenre",  "Container:VideoAlbum", "Container:PicturesAlbum", "Container:MusicPlaylist",
};

const char *attribute(const didl_object *o, int name) { return didl_attribute_get(&o->attributes, didl_name_table[name]); }

// What the content database keeps for the sight until anything changes:
// the children a requester sees, and whether it sees any child of a
// category container; a local requester's apart.
constexpr uint32_t kKeptSeen = 0, kKeptAny = 1, kKeptLocal = 2;

}  // namespace

bool category_root(const char *id)
{
  for (const char *r : kCategoryRoots)
    if (id && !std::strcmp(id, r)) return true;
  return false;
}

bool remote_sight::chain_hidden(uint32_t at)
{
  if (open_) return false;
  uint32_t n = content_db_count(s_);
  if (memo_ && known_.size() != n) known_.assign(n, 0);
  bool result = false;
  path_.clear();
  // At most one step per object, whatever a damaged tree says.
  for (uint32_t pos = at; pos < n && path_.size() <= n;) {
    if (memo_ && known_[pos]) {
      result = known_[pos] == 2;
      break;
    }
    content_db_links l;
    if (!content_db_links_at(s_, pos, &l)) break;
    path_.push_back(pos);
    if ((result = own_mark(l))) break;
    pos = l.parent;
  }
  if (memo_)
    for (uint32_t p : path_) known_[p] = result ? 2 : 1;
  return result;
}

bool remote_sight::hidden_in(uint32_t position, bool category_ok)
{
  uint32_t n = content_db_count(s_);
  if (position >= n) return true;
  if (none_) return false;
  if (open_ && (!category_ok || !content_db_container_at(s_, position))) return false;
  content_db_links l;
  // Its own mark, then the chain above it (read once for all its children).
  if (!content_db_links_at(s_, position, &l) || own_mark(l) || chain_hidden(l.parent)) return true;
  if (l.target < n && chain_hidden(l.target)) return true;
  if (!category_ok || !l.container || l.parent >= n) return false;
  const didl_object *parent = content_db_at(s_, l.parent);
  if (!parent || !category_root(attribute(parent, DIDL_AT_ID))) return false;
  // A category stands for what it holds: shown while one child is.
  const didl_object *o = content_db_at(s_, position);
  uint64_t any = 0;
  if (o && content_db_kept_count(s_, o, kKeptAny + (local_ ? kKeptLocal : 0), &any)) return !any;
  own::uint32alloc children;
  if (!o || !content_db_child_positions(s_, o, &children)) return true;
  for (uint32_t i = 0; i < children.len && !any; i++) any = !hidden_in(children.buf[i], false);
  content_db_keep_count(s_, o, kKeptAny + (local_ ? kKeptLocal : 0), any);
  return !any;
}

bool remote_sight::hidden(const didl_object *o)
{
  const char *id = attribute(o, DIDL_AT_ID);
  return !id || hidden_in(content_db_find(s_, id), true);
}

uint64_t remote_sight::children_seen(const didl_object *container)
{
  uint64_t n = 0;
  if (content_db_kept_count(s_, container, kKeptSeen + (local_ ? kKeptLocal : 0), &n)) return n;
  own::uint32alloc children;
  if (!content_db_child_positions(s_, container, &children)) return 0;
  for (uint32_t i = 0; i < children.len; i++) n += !hidden_in(children.buf[i], true);
  content_db_keep_count(s_, container, kKeptSeen + (local_ ? kKeptLocal : 0), n);
  return n;
}

bool names_count(const didl_search *search, const didl_sort_criteria *sort)
{
  const char *count = DIDL_NAME(AT_CHILD_COUNT);
  for (uint32_t i = 0; search && i < search->nodes.len; i++)
    if (static_cast<const avcp_didl_search_relation *>(search->nodes.buf[i])->attribute == count) return true;
  for (uint32_t i = 0; sort && i < sort->keys.len; i++)
    if (static_cast<const avcp_didl_sort_key *>(sort->keys.buf[i])->attribute == count) return true;
  return false;
}

bool view_count_seen(remote_sight &sight, const didl_object *o, didl_object *view, count_room *room)
{
  const didl_attributes &a = view->attributes;
  uint32_t at = didl_attribute_index(&a, DIDL_NAME(AT_CHILD_COUNT));
  if (o->element != DIDL_NAME(EL_CONTAINER) || at == a.names.len) return true;
  room->count[sys_str_fmt_uint64(room->count, sight.children_seen(o))] = 0;
  try {
    room->values.assign(a.values.buf, a.values.buf + a.values.len);
  } catch (const std::bad_alloc &) {
    return false;
  }
  room->values[at] = room->count;
  view->attributes.values = sys_ptralloc_rec{room->values.data(), a.values.len, a.values.len};
  return true;
}

namespace {

int seen_remotely(void *sight, const didl_object *container) { return !static_cast<remote_sight *>(sight)->hidden(container); }

}  // namespace

bool container_update_ids(server_rec *s, bool local, sys_stralloc_rec *out)
{
  remote_sight sight(s);
  return content_db_container_update_ids(s, out, local ? nullptr : seen_remotely, &sight);
}

bool event_body(server_rec *s, bool local, sys_stralloc_rec *out)
{
  remote_sight sight(s);
  return content_db_event_body(s, out, local ? nullptr : seen_remotely, &sight);
}

bool event_bodies(server_rec *s, own::stralloc (&bodies)[kEventAudiences])
{
  return event_body(s, false, &bodies[0].s) && event_body(s, true, &bodies[1].s);
}

bool object_private(server_rec *s, const didl_object *o)
{
  return marked(o) || object_target_private(s, o);
}

bool object_target_private(server_rec *s, const didl_object *o)
{
  const char *ref = didl_attribute_get(&o->attributes, DIDL_NAME(AT_REF_ID));
  const didl_object *target = ref ? content_db_get(s, ref) : nullptr;
  return target && marked(target);
}

bool object_view(server_rec *s, const didl_object *o, didl_object *view)
{
  *view = *o;
  const char *ref = didl_attribute_get(&o->attributes, DIDL_NAME(AT_REF_ID));
  if (!ref) return true;
  const didl_object *target = content_db_get(s, ref);
  if (!target) return false;
  view->properties = target->properties;
  return true;
}

const char *object_class(const didl_object *o)
{
  const didl_property *p = didl_property_first(o, DIDL_NAME(EL_UPNP_CLASS));
  return p ? p->text : nullptr;
}
