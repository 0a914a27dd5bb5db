/* Passes port 80 to socket and returns its result. */
int main(void) {
  int port = 80; /* ポート */
  return socket(port);
}
