// Opens INBOX with imapflow and idles in it, printing one JSON line when it
// is idling ({"ready": exists}) and one for each change the library reports
// ({"event": name, ...}); a line on stdin ends it (the library sends DONE and
// logs out). Arguments: port, user, password. NODE_PATH names imapflow's folder.
'use strict';
const { ImapFlow } = require('imapflow');

const quiet = { debug() {}, info() {}, warn() {}, error() {}, trace() {}, fatal() {}, child() { return quiet; } };
const say = value => process.stdout.write(JSON.stringify(value) + '\n');

async function main() {
    const [port, user, pass] = process.argv.slice(2);
    const client = new ImapFlow({
        host: '127.0.0.1', port: Number(port), secure: false, doSTARTTLS: false,
        auth: { user, pass }, logger: quiet, disableAutoIdle: true,
        connectionTimeout: 20000, greetingTimeout: 20000, socketTimeout: 60000
    });
    client.on('exists', event => say({ event: 'exists', count: event.count }));
    client.on('expunge', event => say({ event: 'expunge', seq: event.seq }));
    client.on('flags', event => say({ event: 'flags', seq: event.seq, flags: [...event.flags].sort() }));
    await client.connect();
    const opened = await client.mailboxOpen('INBOX');
    const idling = client.idle();
    say({ ready: opened.exists, idle: client.capabilities.has('IDLE') });
    await new Promise(resolve => process.stdin.once('data', resolve));
    await client.logout();
    await idling.catch(() => {});
}

main().then(() => process.exit(0), error => {
    process.stderr.write(String(error && error.stack || error) + '\n');
    process.exit(1);
});
