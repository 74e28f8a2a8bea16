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
        <translation>Start ved login</translation>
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
        <source>recently_played</source>
        <translation>Spillet for nylig</translation>
    </message>
    <message>
        <source>copy_list</source>
        <translation>Kopiér listen</translation>
    </message>
    <message>
        <source>play_from_start</source>
        <translation>Afspil fra start</translation>
    </message>
    <message>
        <source>play_from_start_reach</source>
        <translation>Afspil fra start (kun −%1 tilbage)</translation>
    </message>
    <message>
        <source>back_to_live</source>
        <translation>Tilbage til direkte</translation>
    </message>
    <message>
        <source>back_to_live_behind</source>
        <translation>Tilbage til direkte (−%1)</translation>
    </message>
    <message>
        <source>behind_live</source>
        <translation>%1 efter direkte</translation>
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
        <translation>Wavlet er opdateret (%1)</translation>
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
        <source>update_command_body</source>
        <translation>Du har version %1. Opdatér den med: sudo apt install --only-upgrade wavlet</translation>
    </message>
    <message>
        <source>update_open_software</source>
        <translation>Åbn i softwarecentret</translation>
    </message>
    <message>
        <source>update_system_failed_title</source>
        <translation>Kunne ikke spørge systemet om opdateringer</translation>
    </message>
    <message>
        <source>update_no_packagekit</source>
        <translation>PackageKit, der svarer for pakkesystemet, er ikke installeret eller kører ikke.</translation>
    </message>
    <message>
        <source>update_source_title</source>
        <translation>Denne Wavlet er bygget fra kildekoden</translation>
    </message>
    <message>
        <source>update_source_body</source>
        <translation>Version %1 opdateres, som den blev installeret: byg og installér en nyere version fra kildekoden.</translation>
    </message>
    <message>
        <source>hotkey_shortcut_description</source>
        <translation>Afspil kanalen med genvejstast %1</translation>
    </message>
    <message>
        <source>volume</source>
        <translation>Lydstyrke</translation>
    </message>
    <message>
        <source>volume_percent</source>
        <translation>Lydstyrke: %1 %</translation>
    </message>
    <message>
        <source>volume_mute</source>
        <translation>Lydløs</translation>
    </message>
    <message>
        <source>sleep_timer</source>
        <translation>Slukketimer</translation>
    </message>
    <message>
        <source>sleep_timer_left</source>
        <translation>Slukketimer: %1 min tilbage</translation>
    </message>
    <message>
        <source>sleep_timer_off</source>
        <translation>Fra</translation>
    </message>
    <message>
        <source>sleep_timer_minutes</source>
        <translation>%1 minutter</translation>
    </message>
    <message>
        <source>options</source>
        <translation>Indstillinger</translation>
    </message>
    <message>
        <source>play_last_channel_at_start</source>
        <translation>Afspil den seneste kanal ved opstart</translation>
    </message>
    <message>
        <source>keep_awake</source>
        <translation>Hold computeren vågen under afspilning</translation>
    </message>
    <message>
        <source>status_paused</source>
        <translation>På pause</translation>
    </message>
    <message>
        <source>status_reconnecting</source>
        <translation>Forbinder igen…</translation>
    </message>
    <message>
        <source>status_cannot_play</source>
        <translation>Kan ikke afspille denne kanal</translation>
    </message>
    <message>
        <source>status_playing</source>
        <translation>Afspiller</translation>
    </message>
    <message>
        <source>action_play</source>
        <translation>Afspil</translation>
    </message>
    <message>
        <source>action_pause</source>
        <translation>Sæt på pause</translation>
    </message>
    <message>
        <source>status_no_channel</source>
        <translation>Ingen kanal valgt endnu: vælg en i menuen under ikonet i statusfeltet.</translation>
    </message>
    <message>
        <source>no_tray_title</source>
        <translation>Wavlet skal bruge et statusfelt i panelet</translation>
    </message>
    <message>
        <source>no_tray_body</source>
        <translation>Skrivebordet viser ingen ikoner i statusfeltet, så Wavlet kan ikke vise sit ikon og sin menu. På GNOME skal udvidelsen AppIndicator slås til (Debian-pakken gnome-shell-extension-appindicator). Genvejstasterne og medietasterne virker i mellemtiden, og ikonet kommer af sig selv, når der er et statusfelt.</translation>
    </message>
    <message>
        <source>hotkeys_in_desktop_settings</source>
        <translation>Genvejstaster i GNOME's tastaturindstillinger</translation>
    </message>
    <message>
        <source>desktop_shortcut_name</source>
        <translation>Wavlet: %1</translation>
    </message>
    <message>
        <source>desktop_shortcuts_notice_title</source>
        <translation>Wavlets genvejstaster ligger i GNOME's indstillinger</translation>
    </message>
    <message>
        <source>desktop_shortcuts_notice_body</source>
        <translation>Alt+1 til Alt+5 afspiller dine kanaler, uanset hvor du er. De står i Indstillinger → Tastatur → Tilpassede genveje, hvor du kan ændre tasterne; slå det fra under Indstillinger i Wavlets menu.</translation>
    </message>
    <message>
        <source>hotkeys_portal_cancelled</source>
        <translation>Genvejstasterne blev ikke tilføjet, så Wavlet bruger i stedet sin egen vej til tasterne.</translation>
    </message>
</context>
</TS>
