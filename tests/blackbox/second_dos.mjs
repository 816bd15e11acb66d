// Runs one DOS session in DOSBox-X compiled to WebAssembly (the npm package
// "emulators"), for test_second_dos.py:
//
//   node second_dos.mjs MODULES TREE OUT MARKER SECONDS
//
// MODULES is the folder where npm installed the package (it holds node_modules). Every
// file under TREE is given to the emulator at the same path of its file system, among
// them .jsdos/dosbox.conf, the configuration whose [autoexec] section is the session's
// batch file. Its last line echoes MARKER: once the console shows that line, every file
// of the emulator's file system is written under OUT at its own path, the emulator is
// ended, and so is this script, with status 0. What the console showed is written on
// standard output. No MARKER within SECONDS ends the script with status 2.

import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";

const [modules, tree, out, marker, seconds] = process.argv.slice(2);
const started = Date.now();
const require = createRequire(path.join(path.resolve(modules), "package.json"));
// The package's script sets the global "emulators"; its wasm files lie beside it.
const main = require.resolve("emulators");
require(main);
const emulators = globalThis.emulators;
emulators.pathPrefix = path.dirname(main) + "/";

function filesOf(root, relative = "") {
  const entries = [];
  for (const entry of fs.readdirSync(path.join(root, relative), { withFileTypes: true })) {
    const name = relative ? relative + "/" + entry.name : entry.name;
    if (entry.isDirectory()) {
      entries.push(...filesOf(root, name));
    } else {
      entries.push({ path: name, contents: new Uint8Array(fs.readFileSync(path.join(root, name))) });
    }
  }
  return entries;
}

let consoleText = "";
let ended = false;

async function collect(ci, node, relative) {
  for (const child of node.nodes || []) {
    const name = relative ? relative + "/" + child.name : child.name;
    if (child.nodes === null) {
      const data = await ci.fsReadFile(name);
      fs.mkdirSync(path.dirname(path.join(out, name)), { recursive: true });
      fs.writeFileSync(path.join(out, name), data);
    } else {
      fs.mkdirSync(path.join(out, name), { recursive: true });
      await collect(ci, child, name);
    }
  }
}

const timer = setTimeout(() => {
  process.stdout.write(consoleText);
  process.stderr.write(`second_dos.mjs: no "${marker}" within ${seconds} s\n`);
  process.exit(2);
}, Number(seconds) * 1000);

const ci = await emulators.dosboxXNode(filesOf(tree));
const booted = Date.now();
ci.events().onStdout(async (message) => {
  consoleText += message;
  if (ended || !consoleText.split(/\r?\n/).some((line) => line.trim() === marker)) {
    return;
  }
  ended = true;
  await collect(ci, await ci.fsTree(), "");
  clearTimeout(timer);
  process.stdout.write(consoleText);
  process.stderr.write(`second_dos.mjs: started in ${booted - started} ms, ` +
                       `ended after ${Date.now() - started} ms\n`);
  await Promise.race([ci.exit(), new Promise((resolve) => setTimeout(resolve, 1000))]);
  process.exit(0);
});
