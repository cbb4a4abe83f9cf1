// The editor's bridge. It runs in a script world of its own (the document's scripts are
// switched off), shares the DOM with the page and reports to the frame over the channel.
(function () {
    'use strict';
    if (window.mtEdit)
        return;
    var bridge = null;
    var saved = null;   // the last caret or selection inside the body

    function inBody(range) {
        return !!document.body && document.body.contains(range.commonAncestorContainer);
    }

    function remember() {
        var sel = document.getSelection();
        if (sel && sel.rangeCount > 0 && inBody(sel.getRangeAt(0)))
            saved = sel.getRangeAt(0).cloneRange();
    }

    // Puts the selection back where the user left it; the end of the body when the caret
    // was never placed.
    function restore() {
        var sel = document.getSelection();
        if (!sel || !document.body)
            return;
        if (sel.rangeCount > 0 && inBody(sel.getRangeAt(0)))
            return;
        var range = saved && inBody(saved) ? saved : null;
        if (!range) {
            range = document.createRange();
            range.selectNodeContents(document.body);
            range.collapse(false);
        }
        sel.removeAllRanges();
        sel.addRange(range);
    }

    function firstFamily(value) {
        var name = String(value || '').split(',')[0].trim();
        if (name.length >= 2 && (name[0] === '"' || name[0] === "'") && name[name.length - 1] === name[0])
            name = name.substring(1, name.length - 1);
        return name;
    }

    function report() {
        if (!bridge)
            return;
        var size = parseInt(document.queryCommandValue('fontSize'), 10);
        bridge.caret(firstFamily(document.queryCommandValue('fontName')), isNaN(size) ? 0 : size);
    }

    function ensureHead() {
        if (document.head)
            return document.head;
        var head = document.createElement('head');
        document.documentElement.insertBefore(head, document.documentElement.firstChild);
        return head;
    }

    window.mtEdit = {
        // The page takes the keyboard with a caret in the body (where it was, else at its end).
        caret: function () {
            window.focus();
            restore();
            // A click that came before the page was made editable focused nothing, and keys
            // typed then reach the page but are not taken as text without a focused element.
            if (document.body && !document.querySelector(':focus'))
                document.body.focus();
            return true;
        },
        setup: function () {
            document.designMode = 'on';
            document.execCommand('defaultParagraphSeparator', false, 'div');
            document.execCommand('styleWithCSS', false, false);
            return true;
        },
        exec: function (command, value) {
            restore();
            var ok = document.execCommand(command, false, value);
            remember();
            report();
            return ok;
        },
        // Markup goes in as it stands (the browser's insertHTML drops spans and merges
        // blocks into the caret's line); the caret ends inside a last div or after the rest.
        insertHtml: function (html) {
            restore();
            var sel = document.getSelection();
            if (!sel || sel.rangeCount === 0)
                return false;
            var range = sel.getRangeAt(0);
            range.deleteContents();
            var fragment = range.createContextualFragment(html);
            var last = fragment.lastChild;
            range.insertNode(fragment);
            if (last) {
                var after = document.createRange();
                if (last.nodeType === 1 && (last.nodeName === 'DIV' || last.nodeName === 'P')) {
                    after.selectNodeContents(last);
                    after.collapse(false);
                } else {
                    after.setStartAfter(last);
                    after.collapse(true);
                }
                sel.removeAllRanges();
                sel.addRange(after);
            }
            remember();
            report();
            if (bridge)
                bridge.changed();
            return true;
        },
        source: function () {
            return '<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0 Transitional//EN">\r\n'
                + document.documentElement.outerHTML;
        },
        setCharSet: function (title) {
            var head = ensureHead();
            var found = false;
            var metas = head.querySelectorAll('meta');
            for (var i = 0; i < metas.length; ++i) {
                var m = metas[i];
                if (m.hasAttribute('charset')) {
                    m.setAttribute('charset', 'UTF-8');
                    found = true;
                } else if ((m.getAttribute('http-equiv') || '').toLowerCase() === 'content-type') {
                    m.setAttribute('content', 'text/html; charset=UTF-8');
                    found = true;
                }
            }
            if (!found) {
                var meta = document.createElement('meta');
                meta.setAttribute('charset', 'UTF-8');
                head.insertBefore(meta, head.firstChild);
            }
            document.title = title;
            return true;
        },
        report: report
    };

    document.addEventListener('selectionchange', function () {
        remember();
        report();
    });
    document.addEventListener('input', function () {
        if (bridge)
            bridge.changed();
    });
    // Links never navigate while editing; a click only places the caret.
    document.addEventListener('click', function (e) {
        if (e.target && e.target.closest && e.target.closest('a'))
            e.preventDefault();
    }, true);

    new QWebChannel(qt.webChannelTransport, function (channel) {
        bridge = channel.objects.bridge;
        report();
    });
})();
