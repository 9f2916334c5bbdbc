// Runs on every editor event. When the launcher started the game with the bridge, fetch its
// commands every tenth of a second (once per mission namespace) and tell it which map and
// scenario are open.

if (!is3DEN) exitWith {};

private _status = "orvex_eden" callExtension "status";
if !(_status in ["connected", "waiting"]) exitWith {};

if (isNil {missionNamespace getVariable "orvex_eden_eh"}) then {
    missionNamespace setVariable ["orvex_eden_buffer", ""];
    missionNamespace setVariable ["orvex_eden_next", 0];
    private _handler = addMissionEventHandler ["EachFrame", {
        if (diag_tickTime < orvex_eden_next) exitWith {};
        orvex_eden_next = diag_tickTime + 0.1;
        // A command longer than one answer of the extension comes in "+" pieces and ends
        // with a "=" piece; at most one whole command runs per tick.
        for "_i" from 1 to 200 do {
            private _piece = "orvex_eden" callExtension "poll";
            if (_piece isEqualTo "") exitWith {};
            orvex_eden_buffer = orvex_eden_buffer + (_piece select [1]);
            if ((_piece select [0, 1]) isEqualTo "=") exitWith {
                private _command = orvex_eden_buffer;
                orvex_eden_buffer = "";
                [_command] call (uiNamespace getVariable ["orvex_eden_fnc_handle", {}]);
            };
        };
    }];
    missionNamespace setVariable ["orvex_eden_eh", _handler];
    if (_status isEqualTo "connected") then {
        ["SORVIK AI mission tools are connected to this editor", 0, 5] call BIS_fnc_3DENNotification;
    };
};

private _info = createHashMapFromArray [
    ["world", worldName],
    ["mission", missionName],
    ["path", getMissionPath ""]
];
private _json = uiNamespace getVariable ["orvex_eden_fnc_json", {"null"}];
"orvex_eden" callExtension ["hello", [[_info] call _json]];
