<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="da">
<context>
    <name>wavlet</name>
    <message>
        <source>p4_regional</source>
        <translation>P4 regionalt</translation>
    </message>
    <message>
        <source>p5_regional</source>
        <translation>P5 regionalt</translation>
    </message>
    <message>
        <source>launch_at_login</source>
        <translation>Start ved log ind</translation>
    </message>
    <message>
        <source>keyboard_shortcuts</source>
        <translation>Tastaturgenveje</translation>
    </message>
    <message>
        <source>hotkey_none</source>
        <translation>Ingen</translation>
    </message>
    <message>
        <source>check_for_updates</source>
        <translation>Søg efter opdateringer…</translation>
    </message>
    <message>
        <source>track_notifications</source>
        <translation>Besked ved nyt nummer</translation>
    </message>
    <message>
        <source>quit</source>
        <translation>Afslut</translation>
    </message>
    <message>
        <source>update_available_title</source>
        <translation>Wavlet %1 er tilgængelig</translation>
    </message>
    <message>
        <source>update_available_body</source>
        <translation>Du har version %1.</translation>
    </message>
    <message>
        <source>update_current_title</source>
        <translation>Wavlet er opdateret</translation>
    </message>
    <message>
        <source>update_current_body</source>
        <translation>Version %1 er den nyeste version.</translation>
    </message>
    <message>
        <source>update_failed_title</source>
        <translation>Kunne ikke søge efter opdateringer</translation>
    </message>
    <message>
        <source>update_failed_body</source>
        <translation>Prøv igen senere.</translation>
    </message>
    <message>
        <source>update_open_page</source>
        <translation>Åbn udgivelsessiden</translation>
    </message>
    <message>
        <source>hotkey_shortcut_description</source>
        <translation>Spil kanalen på genvejstast %1</translation>
    </message>
</context>
</TS>
