import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import "../../qml" as Doc

// The message window's layout by kind and code.
TestCase {
    name: "Popup"
    when: windowShown

    Window { id: fakeMain; width: 1000; height: 700; property bool msgisOpen: true }

    Doc.Popup { id: pop; mainWindow: fakeMain }

    function child(name) {
        var stack = [pop.contentItem];
        while (stack.length > 0) {
            var it = stack.pop();
            if (it.objectName === name) return it;
            for (var i = 0; i < it.children.length; ++i) stack.push(it.children[i]);
        }
        return null;
    }

    function test_layout_data() {
        return [
            { tag: "multifeed", kind: 1, code: -192, height: 170, header: true, cancel: false },
            { tag: "sdk name", kind: 1, code: -82, height: 120, header: false, cancel: false },
            { tag: "unnamed code", kind: 1, code: -1234, height: 120, header: false, cancel: false },
            { tag: "question", kind: 3, code: 1, height: 120, header: false, cancel: true },
            { tag: "message", kind: 2, code: -2, height: 120, header: false, cancel: false }
        ];
    }
    function test_layout(row) {
        pop.popupType = row.kind;
        pop.errcodeValue = row.code;
        pop.show();
        compare(pop.height, row.height);
        compare(child("multifeedHeader").visible, row.header);
        var ok = child("btnOk"), cancel = child("btnCancel");
        compare(cancel.visible, row.cancel);
        if (row.cancel) compare(ok.x + ok.width + 5, cancel.x);
        else compare(ok.x, (pop.width - ok.width) / 2);
        var text = child("messageText");
        verify(text.text.length > 0);
        if (row.code === -1234) compare(text.text, "-1234");
        pop.hide();
    }

    function test_escapeCancelsQuestion() {
        pop.popupType = 3;
        pop.errcodeValue = 2;
        fakeMain.msgisOpen = true;
        pop.show();
        tryCompare(pop, "active", true);
        tryVerify(function () { return child("btnOk").activeFocus; });
        keyClick(Qt.Key_Escape);
        compare(pop.visible, false);
        compare(fakeMain.msgisOpen, false);
    }
}
