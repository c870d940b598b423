// Runs the imapflow client library through every command of the server
// against one account and prints one JSON object: what the library reported
// for each step, or the step that failed and why. Arguments: port, user,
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
    const out = { steps: [] };
    let step = 'connect';
    const record = (name, value) => { out[name] = value; out.steps.push(name); };
    // The flag changes the server reports, as the library hands them on.
    let flagEvents = [];
    client.on('flags', event => flagEvents.push({ seq: event.seq, uid: event.uid, flags: [...event.flags].sort() }));
    try {
        await client.connect();
        record('connect', true);

        step = 'list';
        record('list', (await client.list()).map(box => ({ path: box.path, delimiter: box.delimiter })));
        step = 'create';
        record('create', (await client.mailboxCreate('drafts')).created);
        step = 'rename';
        record('rename', (await client.mailboxRename('drafts', 'sent')).newPath);
        step = 'delete';
        record('delete', (await client.mailboxDelete('sent')).path);
        step = 'subscribe';
        record('subscribe', [await client.mailboxSubscribe('work'), await client.mailboxUnsubscribe('work')]);
        step = 'append';
        const raw = 'From: Ann <ann@example.com>\r\nSubject: from imapflow\r\n\r\nHello from node\r\n';
        record('append', Boolean(await client.append('work', raw, ['\\Seen'])));
        step = 'status';
        record('status', await client.status('work', { messages: true, unseen: true, uidNext: true }));

        step = 'select';
        const opened = await client.mailboxOpen('INBOX');
        record('select', { exists: opened.exists, uidValidity: String(opened.uidValidity), readOnly: opened.readOnly });
        step = 'fetch';
        const messages = [];
        for await (const message of client.fetch('1:*', { uid: true, flags: true, envelope: true, size: true })) {
            messages.push({ seq: message.seq, uid: message.uid, flags: [...message.flags].sort(),
                            subject: message.envelope.subject, size: message.size });
        }
        record('fetch', messages);
        step = 'fetch source';
        const first = await client.fetchOne('1', { source: true });
        record('source', first.source.toString('latin1'));
        step = 'search';
        record('search', { unseen: await client.search({ seen: false }),
                           subject: await client.search({ subject: 'three' }),
                           uids: await client.search({ all: true }, { uid: true }) });
        step = 'store';
        flagEvents = [];
        record('store', [await client.messageFlagsAdd('3', ['\\Flagged']),
                         await client.messageFlagsRemove('1', ['\\Seen'])]);
        record('storeFlags', flagEvents.slice());
        step = 'uid store';
        flagEvents = [];
        record('uidStore', await client.messageFlagsAdd(String(messages[3].uid), ['\\Answered'], { uid: true }));
        record('uidStoreFlags', flagEvents.slice());
        step = 'copy';
        record('copy', Boolean(await client.messageCopy('1:2', 'work')));
        step = 'uid copy';
        record('uidCopy', Boolean(await client.messageCopy(String(messages[3].uid), 'work', { uid: true })));
        step = 'delete message';
        record('deleteMessage', await client.messageDelete('2'));
        step = 'noop';
        await client.noop();
        record('noop', true);
        step = 'close';
        record('close', await client.mailboxClose());

        step = 'examine';
        const examined = await client.mailboxOpen('INBOX', { readOnly: true });
        record('examine', { exists: examined.exists, readOnly: examined.readOnly });
        step = 'uid fetch';
        const after = [];
        for await (const message of client.fetch('1:*', { flags: true }, { uid: true })) {
            after.push({ uid: message.uid, flags: [...message.flags].sort() });
        }
        record('after', after);
        step = 'work';
        record('work', await client.status('work', { messages: true }));
        step = 'logout';
        await client.logout();
        record('logout', true);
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
