#!/usr/bin/env node
'use strict';
// Reads the GPMF telemetry of a GoPro recording and writes it as one telemetry document on stdout.
//
//   node extract_telemetry.cjs <video>                       document on stdout
//   node extract_telemetry.cjs --export-raw <video> <out>    raw GPMF payload into <out>
//
// On failure: a one-line JSON report on stderr ({"error":true,"reason":...,"stage":...}) and exit 1.
// The file is read in small chunks at the offsets the MP4 parser asks for, never whole, so files
// above 2 GiB work and a huge media data box in front of the movie box is skipped, not read.

const fs = require('fs');
const os = require('os');
const gpmfExtract = require('gpmf-extract');
// Before the library loads: its modules take their readers when they are first required. The
// library's own readers stay in use when KESTROVAN_TELEMETRY_LIBRARY_READERS is set (tests compare).
if (!process.env.KESTROVAN_TELEMETRY_LIBRARY_READERS) require('./gpmf_fast_paths.cjs').installFastPaths();
const goproTelemetry = require('gopro-telemetry');

const CHUNK_BYTES = 64 * 1024;
// Each round reads at least one chunk further or jumps forward; the bound only guards against a
// parser that keeps asking for the same place.
const MAX_READ_ROUNDS = 1000000;
// GPS time starts 1980-01-06; a date before it cannot have come from the receiver.
const GPS_EPOCH_MS = Date.UTC(1980, 0, 6);
const CAMERA_DEVICE_ID = '1';

class ToolFailure extends Error {
  constructor(report, message) {
    super(message || report.reason || report.code || 'failure');
    this.report = report;
  }
}

function osFailure(error, stage) {
  const reasonByCode = { ENOENT: 'fileNotFound', ENOTDIR: 'fileNotFound', EACCES: 'permissionDenied', EPERM: 'permissionDenied', EISDIR: 'invalidInput', ENOSPC: 'diskFull', ENOMEM: 'outOfMemory' };
  const report = { error: true, reason: reasonByCode[error.code] || 'fileSystemFailed', stage };
  const errno = error.code && os.constants.errno[error.code];
  if (Number.isInteger(errno)) report.osErrorCode = errno;
  return new ToolFailure(report, error.message);
}

function openVideo(videoPath) {
  let fd;
  try {
    fd = fs.openSync(videoPath, 'r');
    const stat = fs.fstatSync(fd);
    if (!stat.isFile()) {
      fs.closeSync(fd);
      throw new ToolFailure({ error: true, reason: 'invalidInput', stage: 'input' }, 'not a regular file');
    }
    return { fd, size: stat.size, bytesRead: 0 };
  } catch (error) {
    if (error instanceof ToolFailure) throw error;
    throw osFailure(error, 'input');
  }
}

function readChunk(video, offset, length) {
  const buffer = Buffer.allocUnsafe(Math.max(0, Math.min(length, video.size - offset)));
  let filled = 0;
  while (filled < buffer.length) {
    const n = fs.readSync(video.fd, buffer, filled, buffer.length - filled, offset + filled);
    if (n === 0) break;
    filled += n;
  }
  video.bytesRead += filled;
  // mp4box wants an ArrayBuffer of exactly the bytes read, tagged with its file position.
  const arrayBuffer = buffer.buffer.slice(buffer.byteOffset, buffer.byteOffset + filled);
  arrayBuffer.fileStart = offset;
  return arrayBuffer;
}

// The telemetry track's samples joined into one payload, with the time and duration of each.
function gatherSamples(samples) {
  const total = samples.reduce((sum, sample) => sum + sample.size, 0);
  const rawData = Buffer.alloc(total);
  const timing = [];
  let at = 0;
  for (const sample of samples) {
    rawData.set(sample.data, at);
    at += sample.size;
    timing.push({ cts: sample.cts, duration: sample.duration });
  }
  return { rawData, samples: timing };
}

// Feeds the MP4 parser until the telemetry track's samples have been delivered or the file ends.
// The samples are gathered here: gpmf-extract copies each sample once for every byte it holds,
// which for an hour of telemetry takes minutes, so its own listener is handed none and the
// payload is put in its result afterwards (`gathered`).
function feederFor(video, gathered) {
  return (mp4boxFile) => {
    let delivered = false;
    let onSamples;
    Object.defineProperty(mp4boxFile, 'onSamples', {
      configurable: true,
      get() {
        return onSamples && ((id, user, samples) => {
          delivered = true;
          Object.assign(gathered, gatherSamples(samples));
          return onSamples(id, user, []);
        });
      },
      set(listener) { onSamples = listener; },
    });
    let offset = 0;
    for (let round = 0; round < MAX_READ_ROUNDS && !delivered && offset < video.size; round++) {
      const chunk = readChunk(video, offset, CHUNK_BYTES);
      if (chunk.byteLength === 0) break;
      const next = mp4boxFile.appendBuffer(chunk);
      offset = Number.isFinite(next) && next >= 0 && next !== offset ? next : offset + chunk.byteLength;
    }
    if (!delivered) mp4boxFile.flush();
  };
}

async function extractGpmf(videoPath) {
  const video = openVideo(videoPath);
  let extraction;
  const gathered = {};
  try {
    extraction = gpmfExtract(feederFor(video, gathered));
    // The feeder runs synchronously, so the extraction has settled now if it ever will: a file
    // whose movie box never arrives (truncated, not an MP4) leaves it pending for good.
    const pending = new Promise((_, reject) => setImmediate(() => reject(new ToolFailure(
      { error: true, reason: 'missingMediaMetadata', stage: 'probe' }, 'no movie metadata in file'))));
    const result = await Promise.race([extraction, pending]);
    const timing = { ...result.timing, samples: gathered.samples };
    return { ...result, rawData: gathered.rawData, timing, bytesRead: video.bytesRead };
  } catch (error) {
    if (error instanceof ToolFailure) throw error;
    if (error && error.code && typeof error.code === 'string' && error.syscall) throw osFailure(error, 'input');
    // gpmf-extract fails inside its own ready handler when the movie has no gpmd track.
    const text = String((error && error.message) || error);
    if (error instanceof TypeError && text.includes('terminate')) throw noTelemetry();
    if (text.includes('Track not found')) throw noTelemetry();
    throw new ToolFailure({ error: true, reason: 'parseFailed', stage: 'extract' }, text);
  } finally {
    extraction?.catch(() => {});
    try { fs.closeSync(video.fd); } catch (_) { /* already closed */ }
  }
}

function noTelemetry() {
  return new ToolFailure({ error: true, code: 'no_telemetry' }, 'no embedded telemetry');
}

// ---- Conversion into the telemetry document --------------------------------------------------

function deviceOrder(telemetry) {
  const ids = Object.keys(telemetry).filter((id) => telemetry[id] && telemetry[id].streams);
  // The camera first, then the others in the order the library reports them.
  return ids.includes(CAMERA_DEVICE_ID) ? [CAMERA_DEVICE_ID, ...ids.filter((id) => id !== CAMERA_DEVICE_ID)] : ids;
}

function findStream(telemetry, keys) {
  for (const key of keys) {
    for (const id of deviceOrder(telemetry)) {
      const stream = telemetry[id].streams[key];
      if (stream && Array.isArray(stream.samples) && stream.samples.length > 0) return { key, stream };
    }
  }
  return null;
}

function finite(values) {
  return values.every((v) => typeof v === 'number' && Number.isFinite(v));
}

function ctsOf(sample) {
  return typeof sample.cts === 'number' && Number.isFinite(sample.cts) ? sample.cts : 0;
}

function receiverDate(sample) {
  if (sample.date == null) return undefined;
  const ms = sample.date instanceof Date ? sample.date.getTime() : Date.parse(sample.date);
  return Number.isFinite(ms) && ms >= GPS_EPOCH_MS ? ms : undefined;
}

// GPS slots: 0 lat, 1 lon, 2 alt (m), 3 ground speed (m/s), 4 3D speed, 5-6 source specific,
// 7 precision (lower is better, 0 < p < 50 counts as a good lock), 8 fix (> 0 is a lock).
function gpsSamples(telemetry) {
  const found = findStream(telemetry, ['GPS9', 'GPS5', 'GPRI']);
  if (!found) return [];
  const out = [];
  let sticky = {};
  for (const sample of found.stream.samples) {
    if (sample.sticky) sticky = { ...sticky, ...sample.sticky };
    const v = sample.value;
    if (!Array.isArray(v)) continue;
    let value;
    if (found.key === 'GPS9') {
      if (v.length < 9) continue;
      value = v.slice(0, 9);
    } else if (found.key === 'GPS5') {
      if (v.length < 5) continue;
      const precision = typeof sticky.precision === 'number' ? sticky.precision / 100 : 0;
      const fix = typeof sticky.fix === 'number' ? sticky.fix : 0;
      value = [v[0], v[1], v[2], v[3], v[4], 0, 0, precision, fix];
    } else {
      // GPRI: time since boot, lat, lon, alt, eph, epv, ground speed, course, fix, satellites.
      if (v.length < 9) continue;
      value = [v[1], v[2], v[3], v[6], v[6], 0, 0, v[4], v[8]];
    }
    if (!finite(value.slice(0, 2))) continue;
    value = value.map((x) => (typeof x === 'number' && Number.isFinite(x) ? x : 0));
    const entry = { cts: ctsOf(sample), value };
    // Only GPS5 (GPSU) and GPS9 carry the receiver's clock; the drone's GPRI dates would be the file's.
    if (found.key !== 'GPRI') {
      const date = receiverDate(sample);
      if (date !== undefined) entry.date = date;
    }
    out.push(entry);
  }
  return out;
}

// The document's vectors are in the camera frame: x right, y up, z out of the back. GoPro reports
// ACCL and GYRO vertical first (HERO5/6, Fusion, Karma: up, right, forward-back), so slots 1, 0, 2;
// GRAV (and MAGN) of newer cameras already has the vertical in slot 1.
function vectorSamples(telemetry, key, order) {
  const found = findStream(telemetry, [key]);
  if (!found) return [];
  const out = [];
  // Millions of samples: the three slots are read one by one, not through a mapped array.
  const [a, b, c] = order;
  const isFinite = (x) => typeof x === 'number' && Number.isFinite(x);
  for (const sample of found.stream.samples) {
    const v = sample.value;
    if (!Array.isArray(v) || v.length < 3) continue;
    const x = v[a], y = v[b], z = v[c];
    if (!isFinite(x) || !isFinite(y) || !isFinite(z)) continue;
    out.push({ cts: ctsOf(sample), value: [x, y, z] });
  }
  return out;
}

// The document's streams, each with the library's streams it is made of and how.
const DOCUMENT_STREAMS = [
  { key: 'gps', library: ['GPS5', 'GPS9', 'GPRI'], make: (telemetry) => gpsSamples(telemetry) },
  { key: 'accl', library: ['ACCL'], make: (telemetry) => vectorSamples(telemetry, 'ACCL', [1, 0, 2]) },
  { key: 'gyro', library: ['GYRO'], make: (telemetry) => vectorSamples(telemetry, 'GYRO', [1, 0, 2]) },
  { key: 'grav', library: ['GRAV'], make: (telemetry) => vectorSamples(telemetry, 'GRAV', [0, 1, 2]) },
  { key: 'magn', library: ['MAGN'], make: (telemetry) => vectorSamples(telemetry, 'MAGN', [0, 1, 2]) },
];
const LIBRARY_STREAMS = ['ACCL', 'GYRO', 'GRAV', 'MAGN', 'GPS5', 'GPS9', 'GPRI'];

// The library's reading of the payload, limited to `streams`.
function readTelemetry(extracted, streams) {
  const { rawData, timing } = extracted;
  // The start date is set to the epoch on purpose: dates the library derives from it (not from the
  // receiver) fall before the GPS epoch and are dropped.
  return goproTelemetry({ rawData, timing: { ...timing, start: new Date(0) } }, { stream: streams });
}

function videoOf(timing) {
  const duration = Number.isFinite(timing.videoDuration) ? timing.videoDuration : 0;
  const frameRate = timing.frameDuration > 0 ? 1 / timing.frameDuration : 30;
  return { duration, frameRate };
}

async function buildDocument(extracted) {
  const telemetry = await readTelemetry(extracted, LIBRARY_STREAMS);
  const streams = {};
  for (const stream of DOCUMENT_STREAMS) streams[stream.key] = stream.make(telemetry);
  return { video: videoOf(extracted.timing), streams };
}

// ---- Output ------------------------------------------------------------------------------------

// The text of one stream's member; `first` leaves out the comma in front.
function* streamPieces(key, samples, first) {
  yield `${first ? '' : ','}${JSON.stringify(key)}:[`;
  // One stringify per slice of samples (an array's text is its items' texts joined by commas).
  for (let i = 0; i < samples.length; i += 2000) {
    const text = JSON.stringify(samples.slice(i, i + 2000));
    yield (i ? ',' : '') + text.slice(1, -1);
  }
  yield ']';
}

function documentHead(video) {
  return `{"video":${JSON.stringify(video)},"streams":{`;
}

const DOCUMENT_TAIL = '}}\n';

function* documentPieces(document) {
  yield documentHead(document.video);
  const keys = Object.keys(document.streams);
  for (let k = 0; k < keys.length; k++) yield* streamPieces(keys[k], document.streams[keys[k]], k === 0);
  yield DOCUMENT_TAIL;
}

// ---- The streams side by side ------------------------------------------------------------------
// Each document stream is read from the payload and written out as text in a worker of its own (the
// library reads only the streams it is asked for). Nothing is written before every stream has been
// read, so a failure to read leaves nothing written, as when one thread does all; then the streams'
// texts are written in the document's order as they come.

function streamWorkerSide(part) {
  const { parentPort } = require('worker_threads');
  const stream = DOCUMENT_STREAMS[part.index];
  const run = async () => {
    const rawData = Buffer.from(part.rawData.buffer, part.rawData.byteOffset, part.rawData.byteLength);
    const telemetry = await readTelemetry({ rawData, timing: part.timing }, stream.library);
    const samples = stream.make(telemetry);
    parentPort.postMessage({ read: true });
    for (const piece of streamPieces(stream.key, samples, part.index === 0)) parentPort.postMessage({ piece });
  };
  run().then(() => parentPort.postMessage({ done: true }), (error) => parentPort.postMessage({ failure: String(error && error.message) }))
    .finally(() => parentPort.close());
}

// A stream's worker: `read` settles once its samples are made (or it failed), `pieces` fills as its
// text arrives, `finished` and `error` say how it ended.
// `payload` is the part of the payload the stream is read from, or null for the whole.
function startStream(extracted, index, payload) {
  const { Worker } = require('worker_threads');
  const rawData = new Uint8Array(payload || extracted.rawData);  // a copy the worker takes over
  const worker = new Worker(__filename, {
    workerData: { kestrovanTelemetryStream: { index, rawData, timing: extracted.timing } },
    transferList: [rawData.buffer], stdout: false, stderr: false, resourceLimits: workerLimits(),
  });
  const part = { pieces: [], finished: false, error: null, wake: null };
  let readSettles;
  part.read = new Promise((resolve, reject) => { readSettles = { resolve, reject }; });
  const notify = () => {
    if (part.wake) { const wake = part.wake; part.wake = null; wake(); }
  };
  const finish = (error) => {
    if (part.finished) return;
    part.finished = true;
    part.error = error || null;
    if (error) readSettles.reject(error); else readSettles.resolve();
    notify();
  };
  worker.on('message', (message) => {
    if (message.read) {
      readSettles.resolve();
    } else if (message.piece !== undefined) {
      part.pieces.push(message.piece);
      notify();
    } else if (message.done) {
      finish();
    } else if (message.failure !== undefined) {
      finish(new ToolFailure({ error: true, reason: 'parseFailed', stage: 'decode' }, message.failure));
    }
  });
  worker.on('error', (error) => finish(error && error.code === 'ERR_WORKER_OUT_OF_MEMORY'
    ? new ToolFailure({ error: true, reason: 'outOfMemory', stage: 'decode' }) : error));
  worker.on('exit', () => finish(new ToolFailure({ error: true, reason: 'unknown', stage: 'runtime' })));
  return part;
}

async function* piecesOf(part) {
  for (let i = 0; ;) {
    if (i < part.pieces.length) {
      const piece = part.pieces[i];
      part.pieces[i++] = undefined;
      yield piece;
    } else if (part.finished) {
      if (part.error) throw part.error;
      return;
    } else {
      await new Promise((resolve) => { part.wake = resolve; });
    }
  }
}

// The payload's layout, found by walking its containers without reading a value: each device's
// header and children, a stream child with the key the library names it after (the last key inside
// it). Null when the payload is not laid out as devices holding streams: then every stream is read
// from the whole payload, as if any could be there.
function payloadLayout(rawData) {
  const fourCC = (at) => String.fromCharCode(rawData[at], rawData[at + 1], rawData[at + 2], rawData[at + 3]);
  const zero = (at) => (rawData[at] | rawData[at + 1] | rawData[at + 2] | rawData[at + 3]) === 0;
  // The end of the entry at `at` (its value padded to 32 bits), or -1 past `end`.
  const entryEnd = (at, end) => {
    if (at + 8 > end) return -1;
    const next = at + 8 + ((rawData[at + 5] * ((rawData[at + 6] << 8) | rawData[at + 7]) + 3) & ~3);
    return next <= end ? next : -1;
  };
  const pieces = [];  // padding ({start, end}) and devices ({start, end, children}) in order
  for (let at = 0; at < rawData.length;) {
    if (at + 4 <= rawData.length && zero(at)) {  // padding between devices
      pieces.push({ start: at, end: at + 4 });
      at += 4;
      continue;
    }
    const deviceEnd = entryEnd(at, rawData.length);
    if (deviceEnd < 0 || fourCC(at) !== 'DEVC' || rawData[at + 4] !== 0) return null;
    const device = { start: at, end: deviceEnd, children: [] };
    for (let child = at + 8; child < deviceEnd;) {
      const childEnd = entryEnd(child, deviceEnd);
      if (childEnd < 0) return null;
      let key = null;
      if (fourCC(child) === 'STRM') {
        if (rawData[child + 4] !== 0) return null;
        for (let entry = child + 8; entry < childEnd;) {
          const next = entryEnd(entry, childEnd);
          if (next < 0) return null;
          if (!zero(entry)) key = fourCC(entry);
          entry = next;
        }
      }
      device.children.push({ start: child, end: childEnd, stream: fourCC(child) === 'STRM', key });
      child = childEnd;
    }
    pieces.push(device);
    at = deviceEnd;
  }
  return pieces;
}

// The keys the payload's streams are named after, or null as for payloadLayout.
function payloadStreamKeys(rawData, layout = payloadLayout(rawData)) {
  if (!layout) return null;
  const keys = new Set();
  for (const piece of layout) {
    for (const child of piece.children || []) if (child.key) keys.add(child.key);
  }
  return keys;
}

// The streams the library always reads for its timing, whichever it is asked for.
const TIMING_STREAMS = ['GPS5', 'GPS9'];
const findFirstTimes = require('gopro-telemetry/code/utils/findFirstTimes');

// The payload as the library reads it for `streams`: every device with its own entries, but of its
// streams only those the library would read (the asked ones and its timing streams) and the last
// one (what a device's contents end with is how the library reads the device). The library skips
// every other stream without reading it, so it reads the same from this as from the whole payload,
// only without walking past the others. Null where that cannot be made sure of: the whole payload is
// read then.
function streamPayload(rawData, layout, streams) {
  if (!layout) return null;
  const wanted = new Set([...streams, ...TIMING_STREAMS]);
  const parts = [];
  for (const piece of layout) {
    if (!piece.children) {
      parts.push(rawData.subarray(piece.start, piece.end));
      continue;
    }
    const kept = piece.children.filter((child, i) => !child.stream || i === piece.children.length - 1 || wanted.has(child.key));
    const length = kept.reduce((sum, child) => sum + child.end - child.start, 0);
    // A device's length is its size field times its repeat count: rewritten only where the size is one byte.
    if (kept.length !== piece.children.length && rawData[piece.start + 5] !== 1) return null;
    const header = Buffer.from(rawData.subarray(piece.start, piece.start + 8));
    if (kept.length !== piece.children.length) header.writeUInt16BE(length, 6);
    parts.push(header, ...kept.map((child) => rawData.subarray(child.start, child.end)));
  }
  const payload = Buffer.concat(parts);
  // The library picks its time source from the first GPS time it finds by a byte search near the
  // start of the payload; the part must lead it to the same one.
  const times = (data) => { const t = findFirstTimes(data, null); return [!!t.GPS9Time, !!t.GPSU].join(); };
  return times(payload) === times(rawData) ? payload : null;
}

// A stream the payload does not hold: its member, empty, without a worker.
function absentStream(index) {
  const part = { pieces: [...streamPieces(DOCUMENT_STREAMS[index].key, [], index === 0)], finished: true, error: null, wake: null };
  part.read = Promise.resolve();
  return part;
}

async function writeDocumentSideBySide(extracted, out) {
  // A worker reads the whole payload even for a stream it does not find; most cameras record only
  // some of the streams, so those that are not there are written empty straight away.
  const layout = payloadLayout(extracted.rawData);
  const present = payloadStreamKeys(extracted.rawData, layout);
  const parts = DOCUMENT_STREAMS.map((stream, index) => (present && !stream.library.some((key) => present.has(key))
    ? absentStream(index)
    : startStream(extracted, index, streamPayload(extracted.rawData, layout, stream.library))));
  const read = await Promise.allSettled(parts.map((part) => part.read));
  // The first stream's failure is the one reported, as when the streams are read in order.
  const failed = read.find((result) => result.status === 'rejected');
  if (failed) throw failed.reason;
  await out.write(documentHead(videoOf(extracted.timing)));
  for (const part of parts) {
    for await (const piece of piecesOf(part)) await out.write(piece);
  }
  await out.write(DOCUMENT_TAIL);
}

function writeRaw(outPath, rawData) {
  const tmpPath = `${outPath}.tmp`;
  try {
    fs.writeFileSync(tmpPath, rawData);
    fs.renameSync(tmpPath, outPath);
  } catch (error) {
    try { fs.unlinkSync(tmpPath); } catch (_) { /* nothing written */ }
    throw osFailure(error, 'publish');
  }
}

function failureReport(error) {
  return error instanceof ToolFailure ? error.report : { error: true, reason: 'unknown', stage: 'runtime' };
}

function reportFailure(error) {
  const report = error && error.error === true ? error : failureReport(error);
  process.stderr.write(`${JSON.stringify(report)}\n`, () => process.exit(1));
}

// `out.write(piece)` resolves once the piece may be followed by the next; `out.note(line)` is a line
// for stderr.
async function main(argv, out) {
  if (argv[0] === '--export-raw') {
    if (argv.length !== 3) throw new ToolFailure({ error: true, reason: 'invalidInput', stage: 'input' }, 'usage');
    const extracted = await extractGpmf(argv[1]);
    writeRaw(argv[2], extracted.rawData);
    return;
  }
  if (argv.length !== 1) throw new ToolFailure({ error: true, reason: 'invalidInput', stage: 'input' }, 'usage');
  const extracted = await extractGpmf(argv[0]);
  if (process.env.KESTROVAN_TELEMETRY_REPORT_READ) out.note(`bytesRead ${extracted.bytesRead}`);
  await writeDocumentSideBySide(extracted, out);
}

// ---- Running in a worker thread ------------------------------------------------------------------
// The conversion makes tens of millions of short-lived objects; with the default young generation
// most of the run went to the garbage collector. The work runs in a worker whose young generation
// is larger (the old generation keeps the main thread's limit); the main thread writes its pieces.

const YOUNG_GENERATION_MB = 192;
// Pieces posted before the worker waits for the main thread to have written them.
const PIECES_IN_FLIGHT = 16;

// The young generation enlarged; the old generation keeps the main thread's limit.
function workerLimits() {
  const v8 = require('v8');
  const oldGenerationMb = Math.ceil(v8.getHeapStatistics().heap_size_limit / (1024 * 1024));
  return { maxYoungGenerationSizeMb: YOUNG_GENERATION_MB, maxOldGenerationSizeMb: oldGenerationMb };
}

function runInWorker(argv) {
  const { Worker } = require('worker_threads');
  return new Promise((resolve, reject) => {
    const worker = new Worker(__filename, {
      argv, workerData: { kestrovanTelemetryWorker: true }, stdout: false, stderr: false,
      resourceLimits: workerLimits(),
    });
    let settled = false;
    let answered = false;
    const finish = (error) => {
      if (settled) return;
      settled = true;
      if (error) reject(error); else resolve();
    };
    worker.on('message', (message) => {
      if (message.piece !== undefined) {
        process.stdout.write(message.piece, () => worker.postMessage('written'));
      } else if (message.note !== undefined) {
        process.stderr.write(`${message.note}\n`);
      } else if (message.failure) {
        answered = true;
        finish(message.failure);
      } else if (message.done) {
        answered = true;
        // Everything written so far is flushed before the run counts as done.
        process.stdout.write('', (error) => finish(error ? failureReport(error) : undefined));
      }
    });
    worker.on('error', (error) => finish(error && error.code === 'ERR_WORKER_OUT_OF_MEMORY'
      ? { error: true, reason: 'outOfMemory', stage: 'decode' } : failureReport(error)));
    worker.on('exit', () => { if (!answered) finish({ error: true, reason: 'unknown', stage: 'runtime' }); });
  });
}

function workerSide() {
  const { parentPort } = require('worker_threads');
  let inFlight = 0;
  let wake = null;
  parentPort.on('message', () => {
    inFlight--;
    if (wake) { const w = wake; wake = null; w(); }
  });
  const out = {
    write: async (piece) => {
      inFlight++;
      parentPort.postMessage({ piece });
      while (inFlight >= PIECES_IN_FLIGHT) await new Promise((resolve) => { wake = resolve; });
    },
    note: (line) => parentPort.postMessage({ note: line }),
  };
  const answer = (message) => {
    parentPort.postMessage(message);
    parentPort.close();
  };
  main(process.argv.slice(2), out).then(() => answer({ done: true }), (error) => answer({ failure: failureReport(error) }));
}

const { isMainThread, workerData } = require('worker_threads');
if (!isMainThread && workerData && workerData.kestrovanTelemetryWorker) {
  workerSide();
} else if (!isMainThread && workerData && workerData.kestrovanTelemetryStream) {
  streamWorkerSide(workerData.kestrovanTelemetryStream);
} else if (require.main === module) {
  runInWorker(process.argv.slice(2)).then(() => process.exit(0), reportFailure);
}

module.exports = { buildDocument, extractGpmf, documentPieces, payloadStreamKeys, payloadLayout, streamPayload };
