// Parses a server's raw replies (a file named on the command line) with the
// imapflow client library and prints one JSON line per FETCH response: its
// sequence number and what the library made of its envelope and structure,
// or the error the parser raised. Run with NODE_PATH naming a folder that
// holds imapflow.
'use strict';
const fs = require('fs');
const { ImapStream } = require('imapflow/lib/handler/imap-stream.js');
const { parser } = require('imapflow/lib/handler/imap-handler.js');
const tools = require('imapflow/lib/tools.js');

const quiet = { debug() {}, info() {}, warn() {}, error() {}, trace() {}, fatal() {}, child() { return quiet; } };

async function main() {
    const raw = fs.readFileSync(process.argv[2]);
    const stream = new ImapStream({ logger: quiet });
    const items = [];
    stream.on('data', item => {
        items.push(item);
        if (typeof item.next === 'function') item.next();
    });
    await new Promise((resolve, reject) => {
        stream.on('error', reject);
        stream.end(raw, resolve);
    });
    await new Promise(resolve => setImmediate(resolve));
    for (const item of items) {
        let out;
        try {
            const parsed = await parser(item.payload, { literals: item.literals });
            if (parsed.tag !== '*' || !parsed.attributes || !parsed.attributes[0] ||
                String(parsed.attributes[0].value).toUpperCase() !== 'FETCH') {
                out = { tag: parsed.tag, command: parsed.command };
            } else {
                const message = await tools.formatMessageResponse(parsed, {});
                out = { seq: message.seq, uid: message.uid, envelope: message.envelope,
                        bodyStructure: message.bodyStructure, flags: message.flags ? [...message.flags] : undefined,
                        size: message.size };
            }
        } catch (err) {
            out = { error: String(err && err.message || err), payload: item.payload.toString('latin1', 0, 200) };
        }
        process.stdout.write(JSON.stringify(out) + '\n');
    }
}

main().catch(err => {
    process.stderr.write(String(err && err.stack || err) + '\n');
    process.exit(1);
});
