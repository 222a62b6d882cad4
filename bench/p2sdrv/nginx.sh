# A local nginx for the engine benchmarks, sourced by run.sh and outage.sh. $WORK must be set and
# hold www/ (the files served) and nginx/ (its configuration, logs and pid).

# A free TCP port on loopback.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# write_nginx_conf <port> [lines for the server block]: serves $WORK/www on 127.0.0.1:<port>.
write_nginx_conf() {
  cat > "$WORK/nginx/nginx.conf" << CONF
worker_processes 1;
error_log $WORK/nginx/error.log;
pid $WORK/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  default_type application/octet-stream;
  client_body_temp_path $WORK/nginx/body; proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi; uwsgi_temp_path $WORK/nginx/uwsgi; scgi_temp_path $WORK/nginx/scgi;
  sendfile on; tcp_nopush on; keepalive_requests 100000;
  server {
    listen 127.0.0.1:$1;
    root $WORK/www;
    ${2:-}
  }
}
CONF
}

# start_nginx <port>: starts it and waits until it answers (false when it does not).
start_nginx() {
  /usr/sbin/nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf"
  for _ in $(seq 1 200); do curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0 || sleep 0.05; done
  return 1
}

# stop_nginx: stops it and waits until it is gone.
stop_nginx() {
  if [ -f "$WORK/nginx/nginx.pid" ]; then
    kill "$(cat "$WORK/nginx/nginx.pid")" 2> /dev/null || true
    for _ in $(seq 1 200); do [ -f "$WORK/nginx/nginx.pid" ] || break; sleep 0.05; done
  fi
}
