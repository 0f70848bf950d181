/* The media HTTP server: the listener on http_port that streams the
 * resources of the content database, and the base URLs that the writers
 * put in front of resource paths. */
#ifndef VENNARD_MEDIA_HTTP_H
#define VENNARD_MEDIA_HTTP_H

#include <stdint.h>
#include <tarvo_util/conn_driver.h>
#include <tarvo_util/dlna.h> /* mime_param_find, mime_l16_params */
#include <tarvo_util/http_server.h>
#include <tarvo_util/sys_alloc.h>
#include <tarvo_util/sys_str.h>
#include <tarvo_util/sys_thread.h>

#ifdef __cplusplus
extern "C" {
#endif

struct server_rec;

/* The accepted connections of one listener (the media server, the
 * management port): the storage of util's connection driver. */
typedef struct {
  sys_mutex_handle mutex;       /* guards policy and each listed connection's socket */
  conn_policy_rec policy;
  conn_driver_port port;        /* the set's copy */
  conn_driver_rec driver;
} conn_set_rec;

/* Creates the mutex and the driver of port (a copy is kept) for user;
 * caps of 0 are not allowed.  1/0. */
int conn_set_open(conn_set_rec *set, uint32_t max_total, uint32_t max_per_address, const conn_driver_port *port,
                  void *user, const char *server_name);
/* conn_set_open of a set whose connection threads are the caller's
 * (conn_set_admit). */
int conn_set_init(conn_set_rec *set, uint32_t max_total, uint32_t max_per_address,
                  uint32_t refuse_timeout_ms, const char *server_name);
/* conn_driver_admit with run as the thread body, which ends with
 * conn_set_leave. */
int conn_set_admit(conn_set_rec *set, conn_slot *slot, void (*run)(void *));
/* The end of a connection thread (conn_driver_leave). */
void conn_set_leave(conn_slot *slot);
/* Shuts down every listed connection and waits until all have left; then
 * frees the set. */
void conn_set_close(conn_set_rec *set);

/* The media server's members of the server record. */
typedef struct media_http_rec {
  char *server_name;            /* the SERVER header (heap) */
  int listen_socket;
  int wake;                     /* readable once the stop has begun */
  sys_thread_handle accept_thread;
  int32_t accept_running;       /* 1 from start to stop */
  conn_set_rec conns;
} media_http_rec;

/* Reads http_port, keeps server_name for the SERVER header and starts
 * listening; 1/0 (everything undone). */
int media_http_start(struct server_rec *s, const char *data_home, const char *server_name);
/* Ends the accept thread and every connection, and waits for them. */
void media_http_stop(struct server_rec *s);
/* "http://" address ":" http_port: the one for local_ip first, then, with
 * all_interfaces, one for every other address of the host except
 * 127.0.0.1.  NULL-terminated heap list. */
int media_base_urls(struct server_rec *s, const uint8_t *local_ip, int all_interfaces, sys_str_list *list);

/* Serves the requests of one accepted connection (a conn_slot's) while it
 * keeps alive; the socket stays open. */
void media_http_serve(struct server_rec *s, http_server_conn *conn);
/* The media port's requests: the serving members of port (the
 * connection record, the begin, serve and end, the keep-alive wait). */
void media_http_port(conn_driver_port *port);

/* --- values of a resource --- */

/* A res@duration value h:mm:ss[.fff] in milliseconds; 0 when it does not
 * read as one or does not fit 32 bits. */
int media_duration_parse(const char *text, uint32_t *ms);

/* What a time-seek request may announce.  The caller's requested times
 * are checked against the duration (start before it, end after the start,
 * an end beyond it cut to it, no end meaning the duration):
 * MEDIA_SEEK_OK, else MEDIA_SEEK_BAD_RANGE (answer 416). */
#define MEDIA_SEEK_OK 0
#define MEDIA_SEEK_BAD_RANGE 416
uint32_t media_seek_times(int64_t start_ms, int64_t end_ms, int has_end, uint32_t total_ms,
                          http_server_npt_rec *npt);
/* The byte range of an L16 resource for npt (checked as above): offsets
 * from bitrate (bytes per second), the start down and the end up to whole
 * sample frames of channels x 2 bytes, the end never beyond range->size
 * (the file size); MEDIA_SEEK_BAD_RANGE when the start lies at or beyond
 * it. */
uint32_t media_l16_range(uint32_t bitrate, uint32_t channels, const http_server_npt_rec *npt,
                         http_server_range_rec *range);

#ifdef __cplusplus
}
#endif
#endif
