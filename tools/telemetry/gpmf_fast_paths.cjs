'use strict';
// Faster stand-ins for the hottest steps of gopro-telemetry, installed before the library is
// loaded. An hour of telemetry holds millions of sensor values:
// - the library reads every one of them through a binary-parser object looked up by a string key
//   and applied to a fresh subarray; these readers read the same bytes with one DataView per
//   payload. Each gives exactly the value the library's reader gives; whatever they do not cover
//   (strings, 64-bit integers, complex types, a read past the end, a non-ASCII key) goes to the
//   library's own reader, errors included.
// - three of its steps copy the whole data set through JSON text (`JSON.parse(JSON.stringify(x))`)
//   before they change it; `jsonCopy` makes the same copy without the text.

const fs = require('fs');
const Module = require('module');
const path = require('path');

function libraryFile(relative) {
  return require.resolve(path.join('gopro-telemetry', relative));
}

// DataView readers by GPMF type, big-endian as the library reads them.
const numericReaders = {
  b: (view, at) => view.getInt8(at),
  B: (view, at) => view.getUint8(at),
  s: (view, at) => view.getInt16(at, false),
  S: (view, at) => view.getUint16(at, false),
  l: (view, at) => view.getInt32(at, false),
  L: (view, at) => view.getUint32(at, false),
  q: (view, at) => view.getUint32(at, false),
  f: (view, at) => view.getFloat32(at, false),
  d: (view, at) => view.getFloat64(at, false),
};

// What `JSON.parse(JSON.stringify(value))` gives for a value that is an object or an array, built
// directly: numbers that are not finite become null, -0 becomes 0, Dates their ISO text (toJSON),
// undefined, functions and symbols are left out of objects and become null in arrays. A BigInt
// throws a TypeError as JSON.stringify does (a cycle ends in a RangeError); the library catches both.
function jsonValue(value, key) {
  if (value !== null && (typeof value === 'object' || typeof value === 'bigint') && typeof value.toJSON === 'function') {
    value = value.toJSON(key);
  }
  switch (typeof value) {
    case 'number':
      return Number.isFinite(value) ? (value === 0 ? 0 : value) : null;
    case 'string':
    case 'boolean':
      return value;
    case 'bigint':
      throw new TypeError('Do not know how to serialize a BigInt');
    case 'object':
      if (value === null) return null;
      if (value instanceof Number || value instanceof String || value instanceof Boolean) return jsonValue(value.valueOf(), key);
      if (Array.isArray(value)) {
        const out = new Array(value.length);
        for (let i = 0; i < value.length; i++) {
          const item = jsonValue(value[i], String(i));
          out[i] = item === undefined ? null : item;
        }
        return out;
      }
      return jsonObject(value);
    default:
      return undefined;
  }
}

// Objects made by the copy now under way are added here when it is given a set.
let madeObjects = null;

function jsonObject(value) {
  const out = {};
  if (madeObjects) madeObjects.add(out);
  for (const key of Object.keys(value)) {
    const item = jsonValue(value[key], key);
    if (item === undefined) continue;
    if (key === '__proto__') Object.defineProperty(out, key, { value: item, enumerable: true, writable: true, configurable: true });
    else out[key] = item;
  }
  return out;
}

function jsonCopy(value, made = null) {
  madeObjects = made;
  try {
    const copy = jsonValue(value, '');
    // JSON.parse(undefined) fails: the library then keeps the original.
    if (copy === undefined) throw new SyntaxError('nothing to copy');
    return copy;
  } finally {
    madeObjects = null;
  }
}

// interpretKLV copies its input, then calls itself on each entry of its copy before changing
// anything: a copy of a part of a fresh copy is the same part again. So within one interpretation
// an entry that the copy made itself is used as it is; everything else is copied.
const freshForInterpretation = new WeakSet();
function interpretationCopy(value) {
  if (value !== null && typeof value === 'object' && freshForInterpretation.has(value)) {
    freshForInterpretation.delete(value);
    return value;
  }
  return jsonCopy(value, freshForInterpretation);
}

// Loads one of the library's modules with its whole-data JSON copy replaced by `jsonCopy`. A module
// whose text is not the one this was written for is left to load as it is.
function loadWithJsonCopy(relative, copyExpression, copy = jsonCopy) {
  const filename = libraryFile(relative);
  if (require.cache[filename]) return;
  const source = fs.readFileSync(filename, 'utf8');
  const pattern = `JSON.parse(JSON.stringify(${copyExpression}))`;
  if (source.split(pattern).length !== 2) return;
  const loaded = new Module(filename, null);
  loaded.filename = filename;
  loaded.paths = Module._nodeModulePaths(path.dirname(filename));
  loaded.kestrovanJsonCopy = copy;
  loaded._compile(source.replace(pattern, `module.kestrovanJsonCopy(${copyExpression})`), filename);
  loaded.loaded = true;
  require.cache[filename] = loaded;
}

function installFastPaths() {
  const parseVPath = libraryFile('code/parseV.js');
  if (require.cache[parseVPath] && require.cache[parseVPath].exports.kestrovanFast) return;
  const { types, keyAndStructParser } = require(libraryFile('code/data/keys.js'));
  const libraryParseV = require(parseVPath);

  let viewData = null;
  let view = null;
  function viewOf(data) {
    if (data !== viewData) {
      viewData = data;
      view = new DataView(data.buffer, data.byteOffset, data.byteLength);
    }
    return view;
  }

  // One value of a plain numeric type; the library's reader for anything it would not read.
  function readOne(environment, at, len, type, complexType) {
    const reader = numericReaders[type];
    const size = reader && types[type].size;
    const data = environment.data;
    if (!reader || !(at >= 0) || at + size > data.length) {
      return libraryParseV(environment, at, len, { ax: 1, type, complexType });
    }
    return reader(viewOf(data), at);
  }

  function parseV(environment, slice, len, specifics) {
    const { ax = 1, type = environment.ks.type, complexType } = specifics;
    const description = types[type];
    if (!description || description.complex || !numericReaders[type]) {
      return libraryParseV(environment, slice, len, specifics);
    }
    if (ax > 1) {
      const res = [];
      const axLen = description.size;
      let sliceProgress = 0;
      for (let i = 0; i < ax; i++) {
        res.push(readOne(environment, slice + sliceProgress, axLen, type, complexType));
        sliceProgress += axLen;
      }
      return res;
    }
    return readOne(environment, slice, len, type, complexType);
  }
  parseV.kestrovanFast = true;
  require.cache[parseVPath].exports = parseV;

  // The key, type, size and repeat in front of every KLV entry.
  const libraryKeyParse = keyAndStructParser.parse.bind(keyAndStructParser);
  keyAndStructParser.parse = function parseKeyAndStruct(buffer) {
    if (buffer.length < 8 || (buffer[0] | buffer[1] | buffer[2] | buffer[3] | buffer[4]) >= 0x80) {
      return libraryKeyParse(buffer);
    }
    return {
      fourCC: String.fromCharCode(buffer[0], buffer[1], buffer[2], buffer[3]),
      type: String.fromCharCode(buffer[4]),
      size: buffer[5],
      repeat: (buffer[6] << 8) | buffer[7],
    };
  };

  loadWithJsonCopy('code/interpretKLV.js', 'klv', interpretationCopy);
  loadWithJsonCopy('code/timeKLV.js', 'klv');
  loadWithJsonCopy('code/processGPS.js', 'klv');
}

module.exports = { installFastPaths, jsonCopy };
