// Operator screen of the demo project: the controls are made from the
// panel's object table (shape from the object's UI format, place from its
// instance text "shape,x,y"). Shapes: "slider" (sets the object; "min" and
// "max" in the format give its range) and "label" (shows the live value).
// In design mode controls can be dragged and closed, and data objects
// dropped onto the screen become new controls.
//
// Values come with how the table shows them (ZorUi.modelValueShown): a
// control never shows a raw value as if it were the scaled one. While a
// scaled result is not known yet it keeps the last scaled value; a raw value
// in its place (no scaled value yet, or the scaling gives none) is shown
// grey and italic, marked "raw", with the reason below.
// They come with how the node answers, too, and only a value the node has
// answered since the panel started reading is shown in the normal look
// (bold, on white). A control whose node does not answer (no answer to its
// last read or write, or none from its node since) is greyed with "No
// answer since" and the time of the node's last answer below, and the
// status line says so in red; one the panel does not read (before Start,
// after Stop, or not yet since Start) is greyed with "Not read yet" or "Not
// read since" that time; one whose last exchange failed says so. The
// node's next answer gives the normal look back.
import QtQuick 2.15

Rectangle {
    id: screen
    color: "#eef1f4"

    // The contract with the panel and the ZorUi bridge.
    property bool disallowDesignMode: false
    property bool designMode: false
    signal valueChanged(string dataObjectId, string value)
    signal instanceClosed(string dataObjectId, string instance)
    signal instancePositionChanged(string dataObjectId, string instance, int x, int y)
    signal messageStrOut(string text)

    property var controls: []

    function collectChildControlData() {
        var parts = [];
        for (var i = 0; i < controls.length; ++i) {
            var c = controls[i];
            parts.push(c.dataObjectId + "," + c.shape + "," + Math.round(c.x) + "," + Math.round(c.y));
        }
        return parts.join(";");
    }

    function createControl(instance, dataObjectId, format, name, value) {
        var fields = instance.split(",");
        var shape = fields[0].trim().toLowerCase();
        var component = shape === "slider" ? sliderComponent : labelComponent;
        var c = component.createObject(screen, {
            "dataObjectId": dataObjectId, "shape": shape, "name": name, "value": value,
            "x": parseInt(fields[1]) || 0, "y": parseInt(fields[2]) || 0,
            "minimum": parseFloat(format.min !== undefined ? format.min : 0),
            "maximum": parseFloat(format.max !== undefined ? format.max : 1000) });
        var list = controls;
        list.push(c);
        controls = list;
    }

    function closeControl(c) {
        var list = [];
        for (var i = 0; i < controls.length; ++i)
            if (controls[i] !== c)
                list.push(controls[i]);
        controls = list;
        instanceClosed(c.dataObjectId, c.shape + "," + Math.round(c.x) + "," + Math.round(c.y));
        c.destroy();
    }

    Connections {
        target: ZorUi
        function onDynamicUiCreateRequested(instance, dataObjectId, format, name, value) {
            screen.createControl(instance, dataObjectId, format, name, value);
        }
        function onModelValueShown(dataObjectId, value, scaling, note, answer, lastAnswer) {
            var silent = "";
            for (var i = 0; i < screen.controls.length; ++i) {
                var c = screen.controls[i];
                if (c.dataObjectId === dataObjectId)
                    c.showValue(value, scaling, note, answer, lastAnswer);
                if (c.silent && silent === "")
                    silent = c.lastAnswer === "" ? "No answer from the node"
                                                 : "No answer from the node since " + c.lastAnswer;
            }
            screen.silence = silent;
        }
        function onValueRefused(dataObjectId, reason) { screen.status = reason; }
        function onDesignModeToggled(on) { screen.designMode = on; }
        function onMessageStrIn(text) {
            if (text.indexOf(":KM_STATUS:") >= 0)
                screen.status = "Module status: " + text.split(":").pop();
        }
    }
    // The status line; while the node does not answer, it says so instead.
    property string status: "Start the panel to bring the screen to life"
    property string silence

    Text {
        x: 12; y: 8
        text: "Operator screen \u2013 node 4"
        font.pixelSize: 18; font.bold: true; color: "#243447"
    }
    Text {
        id: statusText
        objectName: "statusText"
        x: 12; y: 34
        text: screen.silence !== "" ? screen.silence : screen.status
        color: screen.silence !== "" ? "#c0392b" : "#56606b"
    }
    Text {
        anchors.bottom: parent.bottom; anchors.left: parent.left; anchors.margins: 8
        visible: screen.designMode
        text: "Design mode: drag controls, close them with \u00d7, drop data objects to add some"
        color: "#a05a00"
    }

    // Common frame of a control: name, value with its marks, dragging and
    // closing in design mode.
    component ControlFrame: Rectangle {
        id: frame
        property string dataObjectId
        property string shape
        property string name
        property string value
        property real minimum: 0
        property real maximum: 1000
        // How the value is shown: "none" (no scaling), "scaled", or a raw
        // value in place of the scaled one: "pending", "raw".
        property string scaling: "none"
        property string note
        property bool hadScaled: false
        readonly property bool rawShown: scaling === "pending" || scaling === "raw"
        // How the node answers: "answered", "timeout", "failed", "notread"
        // (not read: before Start, after Stop), or "" while read but not
        // answered yet; lastAnswer: when it last confirmed the value.
        property string answer
        property string lastAnswer
        readonly property bool current: answer === "answered"
        readonly property bool silent: answer === "timeout"
        readonly property bool failed: answer === "failed"
        readonly property bool notRead: !current && !silent && !failed
        // What the line below the value says, the node's silence first.
        readonly property string remark: (silent
            ? (lastAnswer === "" ? "No answer" : "No answer since " + lastAnswer)
            : failed ? (lastAnswer === "" ? "Failed" : "Failed; last answer " + lastAnswer)
            : notRead ? (lastAnswer === "" ? "Not read yet" : "Not read since " + lastAnswer)
            : rawShown ? note : "")
        // The value's own look: normal only while it is current.
        readonly property bool plain: current && !rawShown
        readonly property color valueColour: plain ? "#243447" : "#8a9099"
        // A value was taken (the slider places its handle).
        signal valueTaken()
        function showValue(v, s, n, a, t) {
            answer = a === undefined ? "" : a;
            lastAnswer = t === undefined ? "" : t;
            // The last scaled value stays until the new one is known.
            if (s === "pending" && hadScaled)
                return;
            value = v;
            scaling = s;
            note = n;
            if (s === "scaled")
                hadScaled = true;
            valueTaken();
        }
        // The mark of a raw value, beside the value.
        Text {
            objectName: "rawMark"
            visible: frame.rawShown
            anchors.right: parent.right; anchors.rightMargin: 24; y: 4
            text: "raw"; color: "white"; font.pixelSize: 11; font.bold: true
            Rectangle { z: -1; anchors.fill: parent; anchors.margins: -2; radius: 3; color: "#c76a00" }
        }
        Text {
            objectName: "noteText"
            visible: frame.remark !== ""
            x: 8; anchors.bottom: parent.bottom; anchors.bottomMargin: 2
            width: parent.width - 16; elide: Text.ElideRight
            text: frame.remark; font.pixelSize: 10
            color: frame.silent || frame.notRead ? "#56606b" : frame.failed ? "#c0392b" : "#c76a00"
        }
        // Wide enough for the whole name.
        readonly property real nameWidth: nameText.implicitWidth + 16
        radius: 6
        color: silent || notRead ? "#dde1e6" : "white"
        border.color: screen.designMode ? "#a05a00" : failed ? "#c0392b" : "#c5ccd4"
        Text {
            id: nameText; x: 8; y: 4; text: frame.name; font.pixelSize: 12
            color: frame.silent || frame.notRead ? "#8a9099" : "#56606b"
        }
        MouseArea {
            anchors.fill: parent
            enabled: screen.designMode
            drag.target: frame
            onReleased: screen.instancePositionChanged(frame.dataObjectId, frame.shape,
                                                       Math.round(frame.x), Math.round(frame.y))
            z: 10
        }
        Text {
            anchors.right: parent.right; anchors.top: parent.top; anchors.margins: 4
            visible: screen.designMode
            text: "\u00d7"; font.pixelSize: 16; z: 11
            MouseArea { anchors.fill: parent; onClicked: screen.closeControl(frame) }
        }
    }

    Component {
        id: labelComponent
        ControlFrame {
            objectName: "label:" + dataObjectId
            width: Math.max(200, nameWidth); height: 72
            Text {
                objectName: "valueText"
                x: 8; y: 22
                text: parent.value === "" ? "\u2013" : parent.value
                font.pixelSize: 24; font.bold: parent.plain; font.italic: parent.rawShown
                color: parent.valueColour
            }
        }
    }

    Component {
        id: sliderComponent
        ControlFrame {
            id: slider
            objectName: "slider:" + dataObjectId
            width: Math.max(280, nameWidth + 40); height: 72
            // Where the handle stands, 0..1; follows read values unless held.
            property real position: 0
            property bool held: false
            onValueTaken: {
                // The handle stands for a scaled (or unscaled) value only.
                var at = parseFloat(value);
                if (!held && !rawShown && !isNaN(at))
                    position = Math.max(0, Math.min(1, (at - minimum) / (maximum - minimum)));
            }
            // Sets the object as the operator would by moving the handle.
            function setTo(v) {
                position = Math.max(0, Math.min(1, (v - minimum) / (maximum - minimum)));
                screen.valueChanged(dataObjectId, String(Math.round(v)));
            }
            Component.onCompleted: valueTaken()
            Text {
                objectName: "valueText"
                anchors.right: parent.right; anchors.rightMargin: slider.rawShown ? 56 : 24; y: 4
                text: slider.value; font.pixelSize: 12; font.italic: slider.rawShown
                color: slider.valueColour
            }
            Rectangle {
                id: track
                x: 12; y: 38; width: parent.width - 24; height: 6; radius: 3
                color: "#c5ccd4"
                readonly property color fill: slider.current ? "#3b82c4" : "#9aa3ad"
                Rectangle { width: slider.position * track.width; height: parent.height; radius: 3; color: track.fill }
                Rectangle {
                    x: slider.position * track.width - width / 2; y: -7
                    width: 20; height: 20; radius: 10
                    color: handleArea.pressed ? "#245e94" : track.fill
                }
                MouseArea {
                    id: handleArea
                    enabled: !screen.designMode
                    anchors.fill: parent; anchors.margins: -10
                    function place(mx) {
                        slider.position = Math.max(0, Math.min(1, (mx - 10) / track.width));
                    }
                    onPressed: { slider.held = true; place(mouse.x); }
                    onPositionChanged: place(mouse.x)
                    onReleased: {
                        slider.held = false;
                        slider.setTo(slider.minimum + slider.position * (slider.maximum - slider.minimum));
                    }
                }
            }
        }
    }
}
