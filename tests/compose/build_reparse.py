"""Re-reads a message file with Python's email package and prints what it found as JSON."""
import email
import email.policy
import json
import sys

raw = open(sys.argv[1], 'rb').read()
msg = email.message_from_bytes(raw, policy=email.policy.default)


def addresses(name):
    h = msg[name]
    if h is None:
        return None
    return [[a.display_name, a.addr_spec] for a in h.addresses]


out = {
    'subject': msg['Subject'],
    'from': addresses('From'),
    'to': addresses('To'),
    'cc': addresses('Cc'),
    'bcc': addresses('Bcc'),
    'reply_to': addresses('Reply-To'),
    'dnt': None if msg['Disposition-Notification-To'] is None else str(msg['Disposition-Notification-To']),
    'x_priority': msg['X-Priority'],
    'importance': msg['Importance'],
    'message_id': msg['Message-ID'],
    'references': msg['References'],
    'in_reply_to': msg['In-Reply-To'],
    'date': msg['Date'],
    'mime_version': msg['MIME-Version'],
    'defects': [type(d).__name__ for d in msg.defects],
    'bare_lf': raw.replace(b'\r\n', b'').count(b'\n'),
    'longest_line': max(len(l) for l in raw.split(b'\r\n')),
    'parts': [],
}
for part in msg.walk():
    if part.is_multipart():
        out['parts'].append({'type': part.get_content_type()})
        continue
    entry = {
        'type': part.get_content_type(),
        'cte': part['Content-Transfer-Encoding'],
        'cid': part['Content-ID'],
        'disposition': part.get_content_disposition(),
        'filename': part.get_filename(),
        'size': len(part.get_payload(decode=True) or b''),
        'defects': [type(d).__name__ for d in part.defects],
        'charset': part.get_content_charset(),
    }
    if part.get_content_type() == 'text/html':
        entry['html'] = part.get_content()
    out['parts'].append(entry)
print(json.dumps(out, ensure_ascii=False))
