// Runs imapflow's append, copy and move against one account with UIDPLUS and
// MOVE on and prints one JSON object: the UIDs the library read from the
// server's codes, or the step that failed and why. Arguments: port, user,
// password. Run with NODE_PATH naming a folder that holds imapflow.
'use strict';
const { ImapFlow } = require('imapflow');

const quiet = { debug() {}, info() {}, warn() {}, error() {}, trace() {}, fatal() {}, child() { return quiet; } };

async function main() {
    const [port, user, pass] = process.argv.slice(2);
    const client = new ImapFlow({
        host: '127.0.0.1', port: Number(port), secure: false, doSTARTTLS: false,
        auth: { user, pass }, logger: quiet, disableAutoIdle: true,
        connectionTimeout: 20000, greetingTimeout: 20000, socketTimeout: 30000
    });
    const out = {};
    let step = 'connect';
    try {
        await client.connect();
        out.capabilities = [...client.capabilities.keys()].sort();
        step = 'append';
        const appended = await client.append('work', 'Subject: up\r\n\r\nfrom imapflow\r\n', ['\\Seen'],
                                             new Date('2021-03-05T13:07:09Z'));
        out.append = { uid: appended.uid, uidValidity: String(appended.uidValidity) };
        step = 'select';
        const box = await client.mailboxOpen('INBOX');
        out.uidNext = box.uidNext;
        step = 'copy';
        const copied = await client.messageCopy('1:2', 'work');
        out.copy = { uidValidity: String(copied.uidValidity), uidMap: [...copied.uidMap.entries()] };
        step = 'move';
        const moved = await client.messageMove('3', 'work');
        out.move = { uidMap: [...moved.uidMap.entries()] };
        step = 'after';
        out.inbox = (await client.status('INBOX', { messages: true })).messages;
        await client.mailboxOpen('work');
        out.work = [];
        for await (const message of client.fetch('1:*', { uid: true, internalDate: true, envelope: true }))
            out.work.push({ uid: message.uid, subject: message.envelope.subject,
                            internalDate: message.internalDate.toISOString() });
        await client.logout();
    } catch (err) {
        out.failed = step;
        out.error = String(err && (err.responseText || err.message) || err);
        try { client.close(); } catch (ignored) { /* already closed */ }
    }
    process.stdout.write(JSON.stringify(out) + '\n');
}

main().catch(err => {
    process.stderr.write(String(err && err.stack || err) + '\n');
    process.exit(1);
});
