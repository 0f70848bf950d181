/* The account behind the other end of a TCP connection from this machine:
 * the owner of the peer's socket as the kernel's socket tables name it
 * (sock_diag, else the text of /proc/net/tcp and tcp6), taken once when
 * the connection is accepted and kept with it. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The user id that owns the socket bound to peer_ip:peer_port and
 * connected to local_ip:local_port (IPv4, ports in host order), also when
 * it is an IPv6 socket with v4-mapped addresses.  1 with *uid only for
 * exactly one such socket, ESTABLISHED or CLOSE-WAIT, that a process
 * holds (inode not 0); 0 for none, a socket in any other state, one that
 * no process holds, several, or tables that cannot be read. */
int sys_peer_uid4(const uint8_t *local_ip, uint16_t local_port, const uint8_t *peer_ip, uint16_t peer_port,
                  uint32_t *uid);

/* The owner of the peer of an accepted connection. */
typedef struct {
  int known;     /* 1: the peer is a live socket of this machine, owned by uid */
  uint32_t uid;
} sys_peer_owner;

/* Takes the owner of the peer of the accepted TCP socket sock (IPv4) as
 * sys_peer_uid4 names it, while the connection is surely alive: at
 * accept, before its first byte is read.  1 with owner->known set; 0 with
 * it cleared when the peer is another host, gone, or in doubt. */
int sys_peer_owner_take(int sock, sys_peer_owner *owner);

/* 1 when the account uid is a member of one of the named groups (a
 * NULL-terminated list; NULL for none), its primary group included, as the
 * system's user and group databases say; an account they do not know is
 * in none. */
int sys_uid_in_groups(uint32_t uid, char *const *group_names);

/* 1 when the owner taken is known and is root, this process's user, or a
 * member of one of the groups that groups() hands out (a list the caller
 * frees with sys_str_list_free; asked only for another account, and 0
 * from it counts as none): the accounts that may do on this machine what
 * this program's user may. */
int sys_peer_owner_trusted(const sys_peer_owner *owner, int (*groups)(void *context, char ***names), void *context);

/* One line of /proc/net/tcp or /proc/net/tcp6: its addresses (IPv4 in
 * the first 4 bytes, or 16 bytes of IPv6) in network order, ports in host
 * order, the TCP state (1 ESTABLISHED ... 11 CLOSING, as the kernel
 * numbers them), the owner's uid and the socket's inode.  The heading
 * line and any malformed line give 0. */
typedef struct {
  int ip6;
  uint8_t local_ip[16];
  uint16_t local_port;
  uint8_t remote_ip[16];
  uint16_t remote_port;
  uint32_t state;
  uint32_t uid;
  uint64_t inode;
} sys_tcp_table_entry;

int sys_tcp_table_line(const char *line, sys_tcp_table_entry *entry);

/* 1 when the entry is the socket of sys_peer_uid4's question. */
int sys_tcp_table_entry_is(const sys_tcp_table_entry *entry, const uint8_t *local_ip, uint16_t local_port,
                           const uint8_t *peer_ip, uint16_t peer_port);

#ifdef __cplusplus
}
#endif
