// Packs the built page into the zip archive the plug-in embeds:
//   node scripts/pack-web-archive.mjs <page folder> <archive>
// The archive depends on the files' names and bytes alone (entries sorted by name, one fixed time stamp, fixed
// attributes, deflate), so the same page always gives the same archive. The archive is rewritten only when its
// bytes change, so an unchanged page does not rebuild the binary data.

import { existsSync, readdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { pathToFileURL } from "node:url";
import { deflateRawSync } from "node:zlib";

// 1980-01-01 00:00:00, the earliest time a zip entry can carry.
const dosTime = 0;
const dosDate = (0 << 9) | (1 << 5) | 1;
const regularFileMode = 0o100644;

const crcTable = new Int32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});

function crc32(bytes) {
  let crc = -1;
  for (const byte of bytes) crc = crcTable[(crc ^ byte) & 0xff] ^ (crc >>> 8);
  return (crc ^ -1) >>> 0;
}

function listFiles(root, folder = root, found = []) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) listFiles(root, path, found);
    else if (entry.isFile()) found.push(relative(root, path).split(sep).join("/"));
    else throw new Error(`${path} is neither a file nor a folder`);
  }
  return found;
}

// Returns the archive of every file under the folder, named by its path relative to the folder.
export function packFolder(folder) {
  const names = listFiles(folder).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  if (names.length === 0) throw new Error(`${folder} holds no files`);
  if (names.length >= 0xffff) throw new Error("too many files for a zip archive without zip64");

  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const name of names) {
    if (name.split("/").includes("..") || name.includes("\\")) throw new Error(`unsafe entry name ${name}`);
    const nameBytes = Buffer.from(name, "utf8");
    const data = readFileSync(join(folder, name));
    const packed = deflateRawSync(data, { level: 9 });
    const crc = crc32(data);
    const flags = nameBytes.length === name.length ? 0 : 0x0800; // bit 11: the name is UTF-8

    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4); // version needed: deflate
    local.writeUInt16LE(flags, 6);
    local.writeUInt16LE(8, 8); // method: deflate
    local.writeUInt16LE(dosTime, 10);
    local.writeUInt16LE(dosDate, 12);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(packed.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    local.writeUInt16LE(0, 28);

    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE((3 << 8) | 20, 4); // made by: Unix, zip 2.0
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(flags, 8);
    central.writeUInt16LE(8, 10);
    central.writeUInt16LE(dosTime, 12);
    central.writeUInt16LE(dosDate, 14);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(packed.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE((regularFileMode << 16) >>> 0, 38);
    central.writeUInt32LE(offset, 42);

    locals.push(local, nameBytes, packed);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + packed.length;
  }

  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(names.length, 8);
  end.writeUInt16LE(names.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  if (offset + directory.length > 0xffffffff) throw new Error("the page is too large for a zip archive");
  return Buffer.concat([...locals, directory, end]);
}

function main([folder, archive]) {
  if (folder === undefined || archive === undefined) {
    throw new Error("usage: node pack-web-archive.mjs <page folder> <archive>");
  }
  const bytes = packFolder(folder);
  if (existsSync(archive) && Buffer.compare(readFileSync(archive), bytes) === 0) return;
  const temporary = `${archive}.tmp`;
  writeFileSync(temporary, bytes);
  renameSync(temporary, archive);
}

if (process.argv[1] !== undefined && import.meta.url === pathToFileURL(process.argv[1]).href) {
  main(process.argv.slice(2));
}
