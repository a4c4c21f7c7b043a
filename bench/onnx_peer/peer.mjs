// The peer side of bench_onnx_peer: loads the graphs a job file names in ONNX Runtime (its node
// binding, from the folder setup-peer filled), runs each once on the inputs the benchmark wrote
// and writes that output where the job asks, for the benchmark to compare with its own. Then it
// answers requests on standard input, one JSON line each, so that the benchmark can take turns
// with it under the same load:
//   {"graph": NAME, "runs": N}  →  {"times": [ms, …]}  (N timed runs of that graph)
// It ends at the end of its input.
//   node peer.mjs PEER_DIR JOB.json
// JOB.json: {"threads": n, "graphs": [{"name", "model", "inputs": [{"name", "type":
// "float32"|"int64", "dims", "file"}], "output", "outputFile"}]}

import { createRequire } from 'node:module';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

const [peerDir, jobFile] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(peerDir), 'node_modules', 'peer.cjs'));
const ort = require('onnxruntime-node');
const job = JSON.parse(readFileSync(jobFile, 'utf8'));

function tensor(input) {
  const bytes = readFileSync(input.file);
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  const data = input.type === 'int64' ? new BigInt64Array(buffer) : new Float32Array(buffer);
  return new ort.Tensor(input.type, data, input.dims);
}

const loaded = new Map();
for (const graph of job.graphs) {
  const session = await ort.InferenceSession.create(graph.model, {
    executionProviders: ['cpu'],
    intraOpNumThreads: job.threads,
    interOpNumThreads: 1,
    executionMode: 'sequential',
    graphOptimizationLevel: 'all',
  });
  const feeds = Object.fromEntries(graph.inputs.map((i) => [i.name, tensor(i)]));
  const first = await session.run(feeds);
  const out = first[graph.output];
  writeFileSync(graph.outputFile, Buffer.from(out.data.buffer, out.data.byteOffset,
                                              out.data.byteLength));
  loaded.set(graph.name, { session, feeds });
}
process.stdout.write(JSON.stringify({ ready: true, version: ort.env.versions?.node ?? '' }) + '\n');

for await (const line of readline.createInterface({ input: process.stdin })) {
  const request = JSON.parse(line);
  const graph = loaded.get(request.graph);
  if (!graph) {
    process.stdout.write(JSON.stringify({ error: `no graph ${request.graph}` }) + '\n');
    continue;
  }
  const times = [];
  for (let r = 0; r < request.runs; ++r) {
    const t0 = process.hrtime.bigint();
    await graph.session.run(graph.feeds);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  process.stdout.write(JSON.stringify({ times }) + '\n');
}
for (const { session } of loaded.values()) await session.release();
