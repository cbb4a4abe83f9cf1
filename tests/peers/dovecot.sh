#!/usr/bin/env bash
# A private Dovecot (IMAP + POP3, plain/STARTTLS and implicit TLS) on loopback.
#   dovecot.sh start DIR IMAP IMAPS POP3 POP3S [ADDRESS [TLS]]   DIR must hold server.crt/server.key
#                                    (test_ca.sh); ADDRESS to listen on, 127.0.0.1 by default;
#                                    TLS: "offered" (default), "login-in-tls" (STARTTLS offered,
#                                    no login before it unless the client's address is the
#                                    server's own) or "none" (no TLS at all, no TLS ports)
#   dovecot.sh stop DIR
# Users live in DIR/users/<name> (passwd-file, "name:{PLAIN}password::::::"), a file each:
# Dovecot looks at a users file at most once a second, so a user added to a file it just
# read would be refused for up to a second, while a new file is read at once. Mail in
# DIR/mail/<name>/Maildir. As root the master runs as root, logins as dovenull, internal
# processes as dovecot and mail access as nobody; otherwise everything as the caller.
set -euo pipefail
cmd=$1
d=$2
. "$(dirname "$0")/timescale.sh"
case $cmd in
start)
  imap=$3; imaps=$4; pop=$5; pops=$6; address=${7:-127.0.0.1}; tls=${8:-offered}
  ssl=yes; plaintext=no; tls_listener="ssl = yes"
  [ "$tls" = login-in-tls ] && plaintext=yes
  if [ "$tls" = none ]; then ssl=no; imaps=0; pops=0; tls_listener=""; fi
  if [ "$(id -u)" = 0 ]; then
    login_user=dovenull; internal_user=dovecot; internal_group=dovecot
    mail_user=nobody; mail_group=nogroup
  else
    login_user=$(id -un); internal_user=$login_user; internal_group=$(id -gn)
    mail_user=$login_user; mail_group=$internal_group
  fi
  mkdir -p "$d/run" "$d/state" "$d/log" "$d/mail"
  mkdir -p "$d/users"
  chmod 755 "$d" "$d/users"
  [ "$(id -u)" = 0 ] && chown "$mail_user:$mail_group" "$d/mail"
  dh=/usr/share/dovecot/dh.pem
  cat > "$d/dovecot.conf" <<CONF
protocols = imap pop3
listen = $address
base_dir = $d/run
state_dir = $d/state
instance_name = mt-test-$$
default_login_user = $login_user
default_internal_user = $internal_user
default_internal_group = $internal_group
log_path = $d/log/dovecot.log
ssl = $ssl
ssl_cert = <$d/server.crt
ssl_key = <$d/server.key
ssl_dh = <$dh
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = $plaintext
auth_mechanisms = plain login
first_valid_uid = 1
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%n $d/users/%n
}
userdb {
  driver = static
  args = uid=$mail_user gid=$mail_group home=$d/mail/%n
}
mail_location = maildir:~/Maildir:LAYOUT=fs
namespace inbox {
  inbox = yes
  separator = /
  mailbox Drafts {
    special_use = \Drafts
    auto = subscribe
  }
  mailbox Sent {
    special_use = \Sent
    auto = subscribe
  }
  mailbox Junk {
    special_use = \Junk
    auto = subscribe
  }
  mailbox Trash {
    special_use = \Trash
    auto = subscribe
  }
  # A second sent folder, only when a test creates it.
  mailbox Outgoing {
    special_use = \Sent
  }
}
service imap-login {
  chroot =
  inet_listener imap {
    port = $imap
  }
  inet_listener imaps {
    port = $imaps
    $tls_listener
  }
}
service pop3-login {
  chroot =
  inet_listener pop3 {
    port = $pop
  }
  inet_listener pop3s {
    port = $pops
    $tls_listener
  }
}
service anvil {
  chroot =
}
service stats {
  unix_listener stats-reader {
    mode = 0666
  }
  unix_listener stats-writer {
    mode = 0666
  }
}
protocol imap {
  mail_max_userip_connections = 100
}
protocol pop3 {
  mail_max_userip_connections = 100
  pop3_uidl_format = %08Xu%08Xv
}
CONF
  /usr/sbin/dovecot -c "$d/dovecot.conf"
  ;;
stop)
  if [ -f "$d/run/master.pid" ]; then
    pid=$(cat "$d/run/master.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 "$(scaled 50)"); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  ;;
*)
  echo "usage: dovecot.sh start DIR IMAP IMAPS POP3 POP3S [ADDRESS [TLS]] | stop DIR" >&2; exit 2 ;;
esac
