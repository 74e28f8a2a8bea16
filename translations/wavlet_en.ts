<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>wavlet</name>
    <message>
        <source>p4_regional</source>
        <translation>P4 Regional</translation>
    </message>
    <message>
        <source>p5_regional</source>
        <translation>P5 Regional</translation>
    </message>
    <message>
        <source>launch_at_login</source>
        <translation>Launch at Login</translation>
    </message>
    <message>
        <source>keyboard_shortcuts</source>
        <translation>Keyboard Shortcuts</translation>
    </message>
    <message>
        <source>hotkey_none</source>
        <translation>None</translation>
    </message>
    <message>
        <source>check_for_updates</source>
        <translation>Check for Updates…</translation>
    </message>
    <message>
        <source>track_notifications</source>
        <translation>Track Notifications</translation>
    </message>
    <message>
        <source>quit</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>update_available_title</source>
        <translation>Wavlet %1 is available</translation>
    </message>
    <message>
        <source>update_available_body</source>
        <translation>You have version %1.</translation>
    </message>
    <message>
        <source>update_current_title</source>
        <translation>Wavlet is up to date</translation>
    </message>
    <message>
        <source>update_current_body</source>
        <translation>Version %1 is the newest version.</translation>
    </message>
    <message>
        <source>update_failed_title</source>
        <translation>Could not check for updates</translation>
    </message>
    <message>
        <source>update_failed_body</source>
        <translation>Try again later.</translation>
    </message>
    <message>
        <source>update_open_page</source>
        <translation>Open Release Page</translation>
    </message>
    <message>
        <source>hotkey_shortcut_description</source>
        <translation>Play the channel on hotkey %1</translation>
    </message>
</context>
</TS>
