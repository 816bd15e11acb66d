// Runs one DOS session in DOSBox-X compiled to WebAssembly (the npm package
// "emulators"), for test_second_dos.py:
//
//   node second_dos.mjs MODULES TREE OUT MARKER SECONDS [KEYS]
//
// MODULES is the folder where npm installed the package (it holds node_modules). Every
// file under TREE is given to the emulator at the same path of its file system, among
// them .jsdos/dosbox.conf, the configuration whose [autoexec] section is the session's
// batch file. That batch file echoes MARKER and then ends DOS with "exit"; the emulator
// then waits for its unload consumers, with nothing running in it, and there every file
// of its file system is written under OUT at its own path, and this script ends with
// status 0. What the console showed is written on standard output. DOS ending before
// the console showed MARKER ends the script with status 3, no end within SECONDS with
// status 2, a fault of the emulator's own with status 4.
//
// KEYS, when given, is what a hand types at the console: a JSON list of steps
// [TEXT, [[MS, KEY, DOWN], ...]], taken in turn. A step waits until the console has shown
// TEXT (after where the step before found its own), then waits MS milliseconds before
// each key event in turn: the key KEY (the package's key codes) goes down where DOWN is
// 1, up where it is 0. The console shows a line once it has ended, so TEXT is the last
// line before a prompt, and the first MS gives the prompt time to show.

import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";

const [modules, tree, out, marker, seconds, keys] = process.argv.slice(2);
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
      const contents = new Uint8Array(fs.readFileSync(path.join(root, name)));
      entries.push({ path: name, contents });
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

// The package ships the names of the emulator's functions beside it ("N:name" lines).
function named(stack) {
  let names = new Map();
  try {
    const file = path.join(path.dirname(main), "wdosbox-x.js.symbols");
    const symbols = fs.readFileSync(file, "utf8");
    names = new Map(symbols.split("\n").map((line) => line.split(/:(.*)/s).slice(0, 2)));
  } catch {
    // Numbers only.
  }
  return stack.replace(/wasm-function\[(\d+)\]/g, (text, n) => names.get(n) || text);
}

// A fault of the emulator's own: its stack and what the console showed up to it, not
// the line of the package's script that Node.js would print.
process.on("uncaughtException", (error) => {
  process.stdout.write(consoleText);
  const stack = named(String(error.stack));
  const where = stack.split("\n").slice(1, 4)
    .map((line) => line.replace(/^.*:([^:(]+)\(.*$/, "$1"));
  process.stderr.write(`the emulator failed: ${error.message}, in ${where.join(" < ")}\n` +
                       `${stack}\n`);
  process.exit(4);
});

const timer = setTimeout(() => {
  process.stdout.write(consoleText);
  process.stderr.write(`second_dos.mjs: no "${marker}" within ${seconds} s\n`);
  process.exit(2);
}, Number(seconds) * 1000);

const ci = await emulators.dosboxXNode(filesOf(tree));
const booted = Date.now();
// The batch file's "exit" ends DOS; the emulator then waits for its unload consumers,
// with nothing running, and the files are read there.
const steps = keys ? JSON.parse(keys) : [];
let seen = 0;
let typing = false;

async function type() {
  typing = true;
  while (steps.length > 0) {
    const at = consoleText.indexOf(steps[0][0], seen);
    if (at < 0)
      break;
    seen = at + steps[0][0].length;
    for (const [ms, key, down] of steps.shift()[1]) {
      await new Promise((resolve) => setTimeout(resolve, ms));
      ci.sendKeyEvent(key, down === 1);
    }
  }
  typing = false;
}

ci.events().onStdout((message) => {
  consoleText += message;
  if (!typing)
    type();
});
ci.events().onUnload(async () => {
  if (!consoleText.split(/\r?\n/).some((line) => line.trim() === marker)) {
    process.stdout.write(consoleText);
    process.stderr.write(`second_dos.mjs: DOS ended before "${marker}"\n`);
    process.exit(3);
  }
  await collect(ci, await ci.fsTree(), "");
  clearTimeout(timer);
  process.stdout.write(consoleText);
  process.stderr.write(`second_dos.mjs: started in ${booted - started} ms, ` +
                       `ended after ${Date.now() - started} ms\n`);
  process.exit(0);
});
