// The peer side of bench_onnx_peer: runs the graphs a job file names in ONNX Runtime (its node
// binding, from the folder setup-peer filled) on the inputs the benchmark wrote, and prints one
// JSON object with each graph's median run time in milliseconds. The first run's output of each
// graph is written where the job asks, for the benchmark to compare with its own.
//   node peer.mjs PEER_DIR JOB.json
// JOB.json: {"threads": n, "graphs": [{"name", "model", "runs", "inputs": [{"name", "type":
// "float32"|"int64", "dims", "file"}], "output", "outputFile"}]}

import { createRequire } from 'node:module';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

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

const result = { threads: job.threads, version: ort.env.versions?.node ?? '', graphs: {} };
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
  const times = [];
  for (let r = 0; r < graph.runs; ++r) {
    const t0 = process.hrtime.bigint();
    await session.run(feeds);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  times.sort((a, b) => a - b);
  result.graphs[graph.name] = times[Math.floor(times.length / 2)];
  await session.release();
}
process.stdout.write(JSON.stringify(result) + '\n');
