// The count of estimated durations: a first listing times an MP3 without a
// header it can believe from its first frame and its size, and marks the
// item; once the scanner has nothing else to do, a thread of idle I/O
// priority reads each such file whole and the scanner renews its item as
// an ordinary update.  The mark is kept in the database file, so that a
// count cut short by a stop is done at the next start.
#include "share_impl.h"

#include <vennard/plugin.h>

#include <linux/ioprio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <utility>

namespace scan {

namespace {

struct count_job {
  std::string id, path, mime;
  bool ok = false;
  didl_object *item = nullptr;  // the counted item, owned by the job once done
};

}  // namespace

struct count_pass {
  state *st = nullptr;
  std::vector<count_job> wanted;  // the scanner thread's own, not handed over yet
  sys_mutex_handle mutex{};
  sys_sync_rec work{};
  // Under mutex:
  std::deque<count_job> queue, done;
  bool busy = false;  // the thread is counting a file
  bool ending = false;
  bool started = false;
  bool failed = false;  // no thread could be had: counts wait for the next start
  sys_thread_handle thread{};
};

namespace {

void thread_main(void *arg)
{
  count_pass *c = static_cast<count_pass *>(arg);
  // The count yields the disk to everything else: players, the walk and
  // whatever else the machine does.  Where the I/O scheduler ignores the
  // class, the count still waits until the scanner is idle.
  syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0));
  sys_mutex_lock(&c->mutex);
  while (!c->ending) {
    if (c->queue.empty()) {
      sys_sync_wait(&c->work, &c->mutex);
      continue;
    }
    count_job job = std::move(c->queue.front());
    c->queue.pop_front();
    c->busy = true;
    sys_mutex_unlock(&c->mutex);
    job.ok = share_item_read(job.path.c_str(), job.mime.c_str(), &job.item);
    sys_mutex_lock(&c->mutex);
    c->busy = false;
    c->done.push_back(std::move(job));
    wake(c->st);
  }
  sys_mutex_unlock(&c->mutex);
}

// The pass and its thread, on the first count wanted: a library without
// estimates never starts it.
count_pass *pass_ready(state *st)
{
  if (!st->counts) {
    st->counts = new (std::nothrow) count_pass;
    if (!st->counts) return nullptr;
    st->counts->st = st;
  }
  count_pass *c = st->counts;
  if (c->started || c->failed) return c;
  c->failed = true;
  if (!sys_mutex_create(&c->mutex)) return c;
  if (!sys_sync_create(&c->work)) {
    sys_mutex_destroy(&c->mutex);
    return c;
  }
  if (!sys_thread_create(&c->thread, thread_main, c)) {
    sys_sync_destroy(&c->work);
    sys_mutex_destroy(&c->mutex);
    return c;
  }
  c->failed = false;
  c->started = true;
  return c;
}

// The item counted for the live item id, unless the file or the item
// changed meanwhile: a walk has then read it again, and wants its own
// count where it is still an estimate.
bool count_current(server_rec *s, const count_job &job, const didl_object *fresh)
{
  const didl_object *o = content_db_get(s, job.id.c_str());
  if (!o || !estimate_marked(o)) return false;
  const didl_property *now = didl_property_first(o, DIDL_NAME(EL_RES));
  const didl_property *counted = didl_property_first(fresh, DIDL_NAME(EL_RES));
  if (!now || !counted) return false;
  for (const char *name : {DIDL_NAME(AT_TARVO_FILENAME), DIDL_NAME(AT_TARVO_TIMESTAMP)}) {
    const char *a = didl_attribute_get(&now->attributes, name), *b = didl_attribute_get(&counted->attributes, name);
    if (!a || !b || std::strcmp(a, b)) return false;
  }
  return true;
}

// The counted item times its file as the listed one did: a constant rate,
// whose estimate was exact.
bool same_timing(const didl_object *listed, const didl_object *counted)
{
  const didl_property *a = didl_property_first(listed, DIDL_NAME(EL_RES));
  const didl_property *b = didl_property_first(counted, DIDL_NAME(EL_RES));
  for (const char *name : {DIDL_NAME(AT_DURATION), DIDL_NAME(AT_BITRATE)}) {
    const char *x = didl_attribute_get(&a->attributes, name), *y = didl_attribute_get(&b->attributes, name);
    if (!x != !y || (x && std::strcmp(x, y))) return false;
  }
  return true;
}

void count_apply(state *st, count_job &job)
{
  server_rec *s = st->s;
  object_owner item(std::exchange(job.item, nullptr));
  // A file that cannot be read now keeps its mark and its estimate until
  // the next start.
  if (!job.ok || !plugins_rewrite(&s->content.plugins, job.path.c_str(), job.mime.c_str(), &item.p)) return;
  {
    db_lock lock(s);
    if (!lock.held || !count_current(s, job, item.p)) return;
    // An estimate that was exact needs no update, and its references in the
    // categories keep their ids: the mark goes, and the count moves so that
    // the database file is saved without it.
    if (same_timing(content_db_get(s, job.id.c_str()), item.p)) {
      if (estimate_mark_set(s, job.id, false)) content_db_bump(s, content_db_root(s), 0, 0, 0);
      return;
    }
  }
  item_renew(st, job.id, job.path, job.mime.c_str(), item.p, false);
}

}  // namespace

bool estimate_marked(const didl_object *o)
{
  const char *mark = didl_attribute_get(&o->attributes, DIDL_NAME(AT_TARVOSCAN_ESTIMATED));
  return mark && !std::strcmp(mark, "1");
}

bool estimate_mark_set(server_rec *s, const std::string &id, bool on)
{
  didl_object *o = content_db_get(s, id.c_str());
  if (!o) return false;
  if (estimate_marked(o) == on) return true;
  if (!(o = content_db_own(s, o))) return false;
  didl_attributes *a = &o->attributes;
  return on ? didl_attribute_set(a, DIDL_NAME(AT_TARVOSCAN_ESTIMATED), "1") != 0
            : didl_attribute_remove(a, DIDL_NAME(AT_TARVOSCAN_ESTIMATED)) != 0;
}

void count_want(state *st, const std::string &id, const std::string &path, const std::string &mime)
{
  count_pass *c = pass_ready(st);
  if (!c || c->failed) return;
  count_job job;
  job.id = id;
  job.path = path;
  job.mime = mime;
  c->wanted.push_back(std::move(job));
}

bool counts_start(state *st)
{
  count_pass *c = st->counts;
  if (!c || !c->started) return false;
  sys_mutex_lock(&c->mutex);
  for (count_job &job : c->wanted) c->queue.push_back(std::move(job));
  c->wanted.clear();
  bool pending = c->busy || !c->queue.empty() || !c->done.empty();
  if (!c->queue.empty()) sys_sync_notify(&c->work);
  sys_mutex_unlock(&c->mutex);
  return pending;
}

void counts_apply(state *st)
{
  count_pass *c = st->counts;
  if (!c || !c->started) return;
  std::deque<count_job> done;
  sys_mutex_lock(&c->mutex);
  done.swap(c->done);
  sys_mutex_unlock(&c->mutex);
  for (count_job &job : done) {
    if (!stopping(st->s)) count_apply(st, job);
    didl_object_free(job.item);
  }
}

void counts_close(state *st)
{
  count_pass *c = st->counts;
  if (!c) return;
  if (c->started) {
    sys_mutex_lock(&c->mutex);
    c->ending = true;
    sys_sync_notify_all(&c->work);
    sys_mutex_unlock(&c->mutex);
    sys_thread_join(c->thread);
    for (count_job &job : c->done) didl_object_free(job.item);
    sys_sync_destroy(&c->work);
    sys_mutex_destroy(&c->mutex);
  }
  delete c;
  st->counts = nullptr;
}

}  // namespace scan
