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
        <source>recently_played</source>
        <translation>Recently Played</translation>
    </message>
    <message>
        <source>copy_list</source>
        <translation>Copy List</translation>
    </message>
    <message>
        <source>play_from_start</source>
        <translation>Play From the Start</translation>
    </message>
    <message>
        <source>play_from_start_reach</source>
        <translation>Play From the Start (Only −%1 Back)</translation>
    </message>
    <message>
        <source>back_to_live</source>
        <translation>Back to Live</translation>
    </message>
    <message>
        <source>back_to_live_behind</source>
        <translation>Back to Live (−%1)</translation>
    </message>
    <message>
        <source>behind_live</source>
        <translation>%1 behind live</translation>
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
        <translation>Wavlet is up to date (%1)</translation>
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
        <source>update_command_body</source>
        <translation>You have version %1. Update it with: sudo apt install --only-upgrade wavlet</translation>
    </message>
    <message>
        <source>update_open_software</source>
        <translation>Open in Software Centre</translation>
    </message>
    <message>
        <source>update_system_failed_title</source>
        <translation>Could not ask the system for updates</translation>
    </message>
    <message>
        <source>update_no_packagekit</source>
        <translation>PackageKit, which answers for the package system, is not installed or not running.</translation>
    </message>
    <message>
        <source>update_source_title</source>
        <translation>This Wavlet was built from source</translation>
    </message>
    <message>
        <source>update_source_body</source>
        <translation>Version %1 is updated the way it was installed: build and install a newer version from its source.</translation>
    </message>
    <message>
        <source>hotkey_shortcut_description</source>
        <translation>Play the channel on hotkey %1</translation>
    </message>
    <message>
        <source>volume</source>
        <translation>Volume</translation>
    </message>
    <message>
        <source>volume_percent</source>
        <translation>Volume: %1 %</translation>
    </message>
    <message>
        <source>volume_mute</source>
        <translation>Mute</translation>
    </message>
    <message>
        <source>sleep_timer</source>
        <translation>Sleep Timer</translation>
    </message>
    <message>
        <source>sleep_timer_left</source>
        <translation>Sleep Timer: %1 min left</translation>
    </message>
    <message>
        <source>sleep_timer_off</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>sleep_timer_minutes</source>
        <translation>%1 Minutes</translation>
    </message>
    <message>
        <source>options</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>play_last_channel_at_start</source>
        <translation>Play the Last Channel at Start</translation>
    </message>
    <message>
        <source>keep_awake</source>
        <translation>Keep the Computer Awake While Playing</translation>
    </message>
    <message>
        <source>status_paused</source>
        <translation>Paused</translation>
    </message>
    <message>
        <source>status_reconnecting</source>
        <translation>Reconnecting…</translation>
    </message>
    <message>
        <source>status_cannot_play</source>
        <translation>Cannot play this channel</translation>
    </message>
    <message>
        <source>status_playing</source>
        <translation>Playing</translation>
    </message>
    <message>
        <source>action_play</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>action_pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>status_no_channel</source>
        <translation>No channel chosen yet: pick one in the menu of the tray icon.</translation>
    </message>
    <message>
        <source>no_tray_title</source>
        <translation>Wavlet needs a tray in the panel</translation>
    </message>
    <message>
        <source>no_tray_body</source>
        <translation>This desktop shows no tray icons, so Wavlet cannot show its icon and menu. On GNOME, turn on the AppIndicator extension (Debian package gnome-shell-extension-appindicator). The hotkeys and media keys work meanwhile, and the icon appears by itself once a tray is there.</translation>
    </message>
    <message>
        <source>hotkeys_in_desktop_settings</source>
        <translation>Hotkeys in GNOME Keyboard Settings</translation>
    </message>
    <message>
        <source>desktop_shortcut_name</source>
        <translation>Wavlet: %1</translation>
    </message>
    <message>
        <source>desktop_shortcuts_notice_title</source>
        <translation>Wavlet's hotkeys are in GNOME's settings</translation>
    </message>
    <message>
        <source>desktop_shortcuts_notice_body</source>
        <translation>Alt+1 to Alt+5 play your channels from anywhere. They are listed in Settings → Keyboard → Custom Shortcuts, where you can change the keys; turn this off under Options in Wavlet's menu.</translation>
    </message>
    <message>
        <source>hotkeys_portal_cancelled</source>
        <translation>The hotkeys were not added, so Wavlet uses its own way to the keys instead.</translation>
    </message>
</context>
</TS>
