// Fetches the envelope of every message of INBOX with the imapflow client
// library and prints one JSON object: each message's subject and address
// fields as the library parsed them, or the error that stopped it.
// Arguments: port, user, password. Run with NODE_PATH naming a folder that
// holds imapflow.
'use strict';
const { ImapFlow } = require('imapflow');

const quiet = { debug() {}, info() {}, warn() {}, error() {}, trace() {}, fatal() {}, child() { return quiet; } };
const kFields = ['from', 'sender', 'replyTo', 'to', 'cc', 'bcc'];

async function main() {
    const [port, user, pass] = process.argv.slice(2);
    const client = new ImapFlow({
        host: '127.0.0.1', port: Number(port), secure: false, doSTARTTLS: false,
        auth: { user, pass }, logger: quiet, disableAutoIdle: true,
        connectionTimeout: 20000, greetingTimeout: 20000, socketTimeout: 30000
    });
    const out = { messages: [] };
    try {
        await client.connect();
        await client.mailboxOpen('INBOX', { readOnly: true });
        for await (const message of client.fetch('1:*', { envelope: true })) {
            const entry = { subject: message.envelope.subject };
            for (const field of kFields) {
                if (message.envelope[field]) entry[field] = message.envelope[field];
            }
            out.messages.push(entry);
        }
        await client.logout();
    } catch (err) {
        out.error = String(err && (err.responseText || err.message) || err);
        try { client.close(); } catch (ignored) { /* already closed */ }
    }
    process.stdout.write(JSON.stringify(out) + '\n');
}

main().catch(err => {
    process.stderr.write(String(err && err.stack || err) + '\n');
    process.exit(1);
});
