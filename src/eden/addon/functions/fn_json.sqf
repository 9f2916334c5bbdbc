// The JSON text of a game value, for the launcher. Numbers keep at most three decimals;
// objects and groups are written as their Eden ids.

params ["_value"];
private _json = uiNamespace getVariable "orvex_eden_fnc_json";

if (isNil "_value") exitWith { [str nil] call _json };

switch (typeName _value) do {
    case "BOOL": { ["false", "true"] select _value };
    case "SCALAR": {
        if !(finite _value) then {
            "null"
        } else {
            if (_value == round _value && {abs _value < 1e9}) then { _value toFixed 0 } else { _value toFixed 3 }
        }
    };
    case "STRING": {
        private _out = [34];
        {
            switch (true) do {
                case (_x == 34): { _out append [92, 34] };
                case (_x == 92): { _out append [92, 92] };
                case (_x == 10): { _out append [92, 110] };
                case (_x == 13): { _out append [92, 114] };
                case (_x == 9): { _out append [92, 116] };
                case (_x < 32): {};
                default { _out pushBack _x };
            };
        } forEach toArray _value;
        _out pushBack 34;
        toString _out
    };
    case "ARRAY": {
        "[" + ((_value apply { [_x] call _json }) joinString ",") + "]"
    };
    case "HASHMAP": {
        private _members = [];
        {
            private _key = if (_x isEqualType "") then { _x } else { str _x };
            _members pushBack (([_key] call _json) + ":" + ([_y] call _json));
        } forEach _value;
        "{" + (_members joinString ",") + "}"
    };
    case "OBJECT";
    case "GROUP": {
        if (isNull _value) then { "null" } else { (get3DENEntityID _value) toFixed 0 }
    };
    default { [str _value] call _json };
}
