// web/stream_inflate.js on its own, in node (no browser): the messages of
// one deflate stream, however its bytes are cut into binary messages, come
// out whole and in order, characters of several bytes included, and all of
// them once settled (a closing connection waits for them); bytes that
// do not inflate stop the messages without an error thrown at the page.
// The page's module is loaded as it is, from a copy named .mjs.
import { test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const scratch = mkdtempSync(path.join(os.tmpdir(), "stream-inflate-test-"));
copyFileSync(path.join(here, "..", "..", "web", "stream_inflate.js"), path.join(scratch, "stream_inflate.mjs"));
const { StreamInflater, canInflate, DEFLATE_QUERY } = await import(pathToFileURL(path.join(scratch, "stream_inflate.mjs")));
rmSync(scratch, { recursive: true, force: true });

// Resolves with what `inflater` passed on once `count` messages came, or
// after `waitMs` (a loaded machine takes seconds for the byte-by-byte case,
// so a test that expects every message gives it long).
function collect(pushAll, count, waitMs = 1000) {
  return new Promise((resolve) => {
    const got = [];
    // Cleared once every message came, so that no timer keeps the test
    // running after it.
    let timer = null;
    const inflater = new StreamInflater(
      (text) => {
        got.push(text);
        if (got.length === count) {
          clearTimeout(timer);
          resolve({ got, inflater });
        }
      },
      () => inflater.failures++,
    );
    inflater.failures = 0;
    timer = setTimeout(() => resolve({ got, inflater }), waitMs);
    pushAll(inflater);
  });
}

test("stream inflater: whole messages in order, however the bytes are cut", async () => {
  assert.equal(canInflate(), true);
  assert.equal(DEFLATE_QUERY, "compress=deflate-raw");
  const messages = [];
  for (let i = 0; i < 300; i++) messages.push(JSON.stringify({ type: "snapshot", tick: i, text: i % 7 ? "same" : "ü € 𝄞" }));
  const packed = new Uint8Array(zlib.deflateRawSync(Buffer.from(messages.join("\n") + "\n")));
  for (const size of [1, 3, 64, 1000, packed.length]) {
    const { got, inflater } = await collect((inflater) => {
      for (let at = 0; at < packed.length; at += size) {
        // ArrayBuffers, as a WebSocket gives them, and typed arrays.
        const piece = packed.slice(at, at + size);
        inflater.push(at % 2 ? piece : piece.buffer);
      }
    }, messages.length, 15000);
    assert.deepEqual(got, messages, `pieces of ${size} bytes`);
    assert.equal(inflater.failures, 0);
  }
});

test("stream inflater: settling passes on every message pushed so far", async () => {
  const messages = Array.from({ length: 2000 }, (_, i) => JSON.stringify({ type: "snapshot", tick: i }));
  const text = Buffer.from(messages.join("\n") + "\n");
  // The arena's stream has no end: it is only flushed after each message.
  for (const [kind, packed] of [
    ["unended", zlib.deflateRawSync(text, { finishFlush: zlib.constants.Z_SYNC_FLUSH })],
    ["ended", zlib.deflateRawSync(text)],
  ]) {
    const got = [];
    let failures = 0;
    const inflater = new StreamInflater(
      (text) => got.push(text),
      () => failures++,
    );
    for (let at = 0; at < packed.length; at += 100) inflater.push(new Uint8Array(packed.subarray(at, at + 100)));
    await inflater.settle();
    assert.equal(got.length, messages.length, `${kind}: every message is out once settled`);
    assert.deepEqual(got, messages, kind);
    assert.equal(failures, 0, `${kind}: settling is no failure`);
  }
});

test("stream inflater: bytes that do not inflate stop the messages", async () => {
  const good = new Uint8Array(zlib.deflateRawSync(Buffer.from('{"type":"hello"}\n'), { finishFlush: zlib.constants.Z_SYNC_FLUSH }));
  const { got, inflater } = await collect((inflater) => {
    inflater.push(good);
    inflater.push(new Uint8Array([0xff, 0xff, 0xff, 0xff, 0x00]));
    inflater.push(good);
  }, 2);
  assert.deepEqual(got, ['{"type":"hello"}']);
  await inflater.done;
  assert.equal(inflater.failed, true);
  assert.equal(inflater.failures, 1, "told once");
});
