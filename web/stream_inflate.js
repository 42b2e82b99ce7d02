// The live stream compressed, as the page asks for it: the arena sends every
// message, with a newline after it, through one deflate stream that lasts as
// long as the connection, each message's bytes in one binary WebSocket
// message. They are inflated in order through one DecompressionStream, so
// each snapshot costs only what differs from the ones before it.

// The query parameter of the stream's address that asks for it.
export const DEFLATE_QUERY = "compress=deflate-raw";

// Whether this browser can inflate the stream; without it the page takes the
// plain stream.
export function canInflate() {
  try {
    new DecompressionStream("deflate-raw");
    return true;
  } catch {
    return false;
  }
}

// Takes the binary messages of one connection, in order, and calls
// `onMessage` with the text of each message they hold, in order;
// `onFailure` once, should the bytes not inflate.
export class StreamInflater {
  constructor(onMessage, onFailure = () => {}) {
    const inflate = new DecompressionStream("deflate-raw");
    this.writer = inflate.writable.getWriter();
    this.failed = false;
    this.settling = false; // the connection has closed
    this.onFailure = onFailure;
    this.last = Promise.resolve(); // the last write
    this.outputs = 0; // pieces of text inflated so far
    this.done = this.read(inflate.readable.getReader(), onMessage);
  }

  fail() {
    if (this.failed || this.settling) return;
    this.failed = true;
    this.onFailure();
  }

  // One binary message (an ArrayBuffer or a typed array).
  push(bytes) {
    if (this.failed) return;
    this.last = this.writer.write(bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : bytes).catch(() => this.fail());
  }

  // Once the connection has closed: resolves when everything pushed has been
  // passed on. The arena never ends the deflate stream, so the inflater's
  // complaint at its close about the missing end is no failure.
  async settle() {
    if (this.failed) return;
    this.settling = true;
    this.writer.close().catch(() => {});
    await this.done;
  }

  async read(reader, onMessage) {
    const decoder = new TextDecoder();
    let partial = "";
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) return;
        this.outputs++;
        const lines = (partial + decoder.decode(value, { stream: true })).split("\n");
        partial = lines.pop();
        for (const line of lines) if (line) onMessage(line);
      }
    } catch {
      // Data that does not inflate: nothing more comes from this connection.
      this.fail();
    }
  }
}
