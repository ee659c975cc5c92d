/* The limit of a thread-per-connection design: a bare HTTP/1.1 server with
 * one new detached thread per accepted connection and nothing else. Each
 * thread reads request heads (up to the blank line) and answers every one
 * with the page; it keeps the connection for the next request unless the
 * request asks for "Connection: close", and ends when the peer closes.
 * Request bodies are not read (the benchmark sends none).
 *
 * usage: bare_server PORT PAGE_FILE     (listens on 127.0.0.1:PORT only)
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

/* The answer, and the same with "Connection: close" for a closing request. */
static char response[8192], closing_response[8192];
static size_t response_length, closing_response_length;

static int send_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
    if (sent <= 0) return -1;
    data += sent;
    length -= (size_t)sent;
  }
  return 0;
}

static void* serve(void* arg) {
  int fd = (int)(long)arg;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char buffer[16384];
  size_t held = 0;
  for (;;) {
    buffer[held] = 0;
    char* end = strstr(buffer, "\r\n\r\n");
    if (end == NULL) {
      if (held == sizeof buffer - 1) break; /* a head too long for us */
      ssize_t got = recv(fd, buffer + held, sizeof buffer - 1 - held, 0);
      if (got <= 0) break;
      held += (size_t)got;
      continue;
    }
    *end = 0;
    if (strcasestr(buffer, "\r\nConnection: close") != NULL) {
      send_all(fd, closing_response, closing_response_length);
      break;
    }
    if (send_all(fd, response, response_length) != 0) break;
    size_t used = (size_t)(end + 4 - buffer);
    memmove(buffer, buffer + used, held - used);
    held -= used;
  }
  close(fd);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bare_server PORT PAGE_FILE\n");
    return 2;
  }
  char page[4096];
  FILE* file = fopen(argv[2], "rb");
  if (file == NULL) {
    perror(argv[2]);
    return 1;
  }
  size_t page_length = fread(page, 1, sizeof page, file);
  fclose(file);
  const char* head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %zu\r\n%s\r\n";
  response_length = (size_t)snprintf(response, sizeof response, head, page_length, "");
  memcpy(response + response_length, page, page_length);
  response_length += page_length;
  closing_response_length = (size_t)snprintf(closing_response, sizeof closing_response, head,
                                             page_length, "Connection: close\r\n");
  memcpy(closing_response + closing_response_length, page, page_length);
  closing_response_length += page_length;

  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons((unsigned short)atoi(argv[1]));
  if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
      listen(listener, 4096) != 0) {
    perror("listen");
    return 1;
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  for (;;) {
    int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (fd < 0) {
      usleep(1000); /* out of descriptors: do not spin */
      continue;
    }
    pthread_t thread;
    if (pthread_create(&thread, &attributes, serve, (void*)(long)fd) != 0) close(fd);
  }
}
