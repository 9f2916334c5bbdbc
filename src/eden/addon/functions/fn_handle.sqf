// Runs one command of the mission tools in the editor and hands the answer back to the
// launcher: {"ok": true, "data": ...} or {"ok": false, "error": "..."}. The command arrives
// as [id, name, arguments], the arguments as a list of [key, value] pairs.

params [["_text", "", [""]]];

private _command = parseSimpleArray _text;
if (count _command < 3) exitWith {};
_command params ["_id", "_name", "_pairs"];

// A list of [key, value] pairs as a hash map; anything else is an empty map.
private _map = {
    params ["_list"];
    private _m = createHashMap;
    if (_list isEqualType []) then {
        {
            if (_x isEqualType [] && {count _x == 2}) then { _m set [_x select 0, _x select 1] };
        } forEach _list;
    };
    _m
};

private _lookup = {
    params ["_entityId"];
    private _entity = if (_entityId isEqualType 0) then { get3DENEntity _entityId };
    if (isNil "_entity"
        || {_entity isEqualType 0}
        || {_entity isEqualTo ""}
        || {(_entity isEqualTypeAny [objNull, grpNull]) && {isNull _entity}}) then {
        throw format ["there's no entity %1 in the editor", _entityId];
    };
    _entity
};

private _attribute = {
    params ["_entity", "_attributeName", "_default"];
    private _values = _entity get3DENAttribute _attributeName;
    if (_values isEqualType [] && {count _values > 0}) then { _values select 0 } else { _default }
};

private _describe = {
    params ["_entity"];
    private _pos = [_entity, "position", [0, 0, 0]] call _attribute;
    private _rot = [_entity, "rotation", [0, 0, 0]] call _attribute;
    private _kind = if (_entity isKindOf "CAManBase") then {
        "unit"
    } else {
        if (_entity isKindOf "AllVehicles") then { "vehicle" } else { "object" }
    };
    private _description = createHashMapFromArray [
        ["id", get3DENEntityID _entity],
        ["type", typeOf _entity],
        ["x", _pos select 0],
        ["y", _pos select 1],
        ["height", _pos select 2],
        ["dir", _rot select 2],
        ["name", [_entity, "name", ""] call _attribute],
        ["kind", _kind]
    ];
    if (_kind isEqualTo "unit") then {
        _description set ["side", str side group _entity];
        _description set ["group", get3DENEntityID group _entity];
        _description set ["playable", [_entity, "ControlMP", false] call _attribute];
        _description set ["description", [_entity, "description", ""] call _attribute];
        if (vehicle _entity != _entity) then {
            _description set ["in_vehicle", get3DENEntityID vehicle _entity];
        };
    };
    _description
};

private _setAttributes = {
    params ["_entity", "_list"];
    if !(_list isEqualType []) exitWith {};
    {
        if (_x isEqualType [] && {count _x == 2}) then {
            _entity set3DENAttribute [_x select 0, _x select 1];
        };
    } forEach _list;
};

private _args = [_pairs] call _map;
private _answer = createHashMap;

try {
    private _data = switch (_name) do {
        case "info": {
            private _all = all3DENEntities;
            createHashMapFromArray [
                ["world", worldName],
                ["mission", missionName],
                ["title", "Scenario" get3DENMissionAttribute "IntelBriefingName"],
                ["path", getMissionPath ""],
                ["objects", count (_all select 0)],
                ["groups", count (_all select 1)],
                ["triggers", count (_all select 2)],
                ["waypoints", count (_all select 4)],
                ["markers", count (_all select 5)],
                ["camera", getPosATL get3DENCamera]
            ]
        };

        case "list": {
            private _all = all3DENEntities;
            private _objects = if (_args getOrDefault ["selected", false]) then {
                get3DENSelected "object"
            } else {
                _all select 0
            };
            private _near = _args getOrDefault ["near", []];
            if (_near isEqualType [] && {count _near == 3}) then {
                _near params ["_nearX", "_nearY", "_radius"];
                _objects = _objects select {
                    private _p = [_x, "position", [0, 0, 0]] call _attribute;
                    ([_p select 0, _p select 1] distance2D [_nearX, _nearY]) <= _radius
                };
            };
            private _total = count _objects;
            private _limit = _args getOrDefault ["limit", 300];
            private _described = (_objects select [0, 0 max _limit]) apply { [_x] call _describe };
            private _triggers = (_all select 2) apply {
                private _p = [_x, "position", [0, 0, 0]] call _attribute;
                createHashMapFromArray [
                    ["id", get3DENEntityID _x],
                    ["x", _p select 0],
                    ["y", _p select 1],
                    ["text", [_x, "text", ""] call _attribute]
                ]
            };
            private _waypoints = (_all select 4) apply {
                private _p = waypointPosition _x;
                createHashMapFromArray [
                    ["id", get3DENEntityID _x],
                    ["group", get3DENEntityID (_x select 0)],
                    ["index", _x select 1],
                    ["type", waypointType _x],
                    ["x", _p select 0],
                    ["y", _p select 1]
                ]
            };
            private _markers = (_all select 5) apply {
                private _p = markerPos _x;
                createHashMapFromArray [
                    ["name", _x],
                    ["type", markerType _x],
                    ["text", markerText _x],
                    ["x", _p select 0],
                    ["y", _p select 1]
                ]
            };
            createHashMapFromArray [
                ["objects", _described],
                ["total", _total],
                ["triggers", _triggers],
                ["waypoints", _waypoints],
                ["markers", _markers]
            ]
        };

        case "create": {
            private _items = (_args getOrDefault ["items", []]) apply { [_x] call _map };
            // Every item is checked before anything is made.
            {
                private _number = _forEachIndex + 1;
                private _class = _x getOrDefault ["class", ""];
                switch (_x getOrDefault ["kind", "object"]) do {
                    case "marker": {
                        if (_class != "" && {!isClass (configFile >> "CfgMarkers" >> _class)}) then {
                            throw format ["item %1: %2 isn't a marker type", _number, _class];
                        };
                    };
                    case "trigger": {};
                    case "waypoint": {
                        if !("group_id" in _x) then {
                            throw format ["item %1: a waypoint needs group_id, the Eden id of its group", _number];
                        };
                    };
                    default {
                        if !(isClass (configFile >> "CfgVehicles" >> _class)) then {
                            throw format ["item %1: %2 isn't a class this game has loaded", _number, _class];
                        };
                    };
                };
            } forEach _items;

            private _ids = [];
            private _made = [];
            private _labels = createHashMap;
            collect3DENHistory {
                {
                    private _item = _x;
                    private _kind = _item getOrDefault ["kind", "object"];
                    private _class = _item getOrDefault ["class", ""];
                    private _pos = [_item getOrDefault ["x", 0], _item getOrDefault ["y", 0], _item getOrDefault ["height", 0]];
                    private _label = _item getOrDefault ["group", ""];
                    private _entity = switch (_kind) do {
                        case "marker": {
                            create3DENEntity ["Marker", [_class, "mil_dot"] select (_class == ""), _pos]
                        };
                        case "trigger": {
                            create3DENEntity ["Trigger", "EmptyDetector", _pos]
                        };
                        case "waypoint": {
                            private _group = [_item get "group_id"] call _lookup;
                            _group create3DENEntity ["Waypoint", [_class, "Move"] select (_class == ""), _pos]
                        };
                        default {
                            private _group = _labels getOrDefault [_label, grpNull];
                            if (_label != "" && {!isNull _group}) then {
                                _group create3DENEntity ["Object", _class, _pos]
                            } else {
                                create3DENEntity ["Object", _class, _pos, !(_item getOrDefault ["crew", false])]
                            }
                        };
                    };
                    if (_kind in ["marker", "trigger", "waypoint"]) then {
                        _ids pushBack (if (_kind == "marker") then { _entity } else { get3DENEntityID _entity });
                    } else {
                        _made pushBack _entity;
                        _ids pushBack (get3DENEntityID _entity);
                        if (_label != "" && {!(_label in _labels)} && {_entity isKindOf "CAManBase"}) then {
                            _labels set [_label, group _entity];
                        };
                    };
                    private _dir = _item getOrDefault ["dir", -1];
                    if (_dir >= 0 && {_kind != "marker"}) then {
                        _entity set3DENAttribute ["rotation", [0, 0, _dir]];
                    };
                    [_entity, _item getOrDefault ["attributes", []]] call _setAttributes;
                } forEach _items;
            };
            set3DENSelected _made;
            createHashMapFromArray [["ids", _ids]]
        };

        case "edit": {
            private _items = (_args getOrDefault ["items", []]) apply { [_x] call _map };
            // Every id is looked up before anything changes.
            private _entities = _items apply { [_x getOrDefault ["id", -1]] call _lookup };
            private _changed = 0;
            private _deleted = [];
            collect3DENHistory {
                {
                    private _item = _x;
                    private _entity = _entities select _forEachIndex;
                    if (_item getOrDefault ["delete", false]) then {
                        _deleted pushBack _entity;
                    } else {
                        _changed = _changed + 1;
                        if ("x" in _item || {"y" in _item} || {"height" in _item}) then {
                            private _pos = [_entity, "position", [0, 0, 0]] call _attribute;
                            _entity set3DENAttribute ["position", [
                                _item getOrDefault ["x", _pos select 0],
                                _item getOrDefault ["y", _pos select 1],
                                _item getOrDefault ["height", _pos select 2]
                            ]];
                        };
                        if ("dir" in _item) then {
                            private _rot = [_entity, "rotation", [0, 0, 0]] call _attribute;
                            _entity set3DENAttribute ["rotation", [_rot select 0, _rot select 1, _item get "dir"]];
                        };
                        [_entity, _item getOrDefault ["attributes", []]] call _setAttributes;
                    };
                } forEach _items;
                if (count _deleted > 0) then { delete3DENEntities _deleted };
            };
            createHashMapFromArray [["changed", _changed], ["deleted", count _deleted]]
        };

        case "get": {
            private _entity = [_args getOrDefault ["id", -1]] call _lookup;
            private _description = [_entity] call _describe;
            private _values = createHashMap;
            {
                _values set [_x, [_entity, _x, ""] call _attribute];
            } forEach (_args getOrDefault ["attributes", []]);
            _description set ["attributes", _values];
            _description
        };

        case "select": {
            private _entities = (_args getOrDefault ["ids", []]) apply { [_x] call _lookup };
            set3DENSelected _entities;
            createHashMapFromArray [["selected", count _entities]]
        };

        case "look": {
            move3DENCamera [[_args getOrDefault ["x", 0], _args getOrDefault ["y", 0], 0], true];
            createHashMapFromArray [["ok", true]]
        };

        case "save": {
            // A scenario without a name opens the Save dialog instead of saving.
            private _named = missionName != "";
            do3DENAction "MissionSave";
            createHashMapFromArray [["saved", _named], ["mission", missionName]]
        };

        default {
            throw format ["the editor doesn't know the command %1; update the Orvex launcher", _name];
        };
    };
    _answer = createHashMapFromArray [["ok", true], ["data", _data]];
} catch {
    private _error = if (_exception isEqualType "") then { _exception } else { str _exception };
    _answer = createHashMapFromArray [["ok", false], ["error", _error]];
};

private _json = uiNamespace getVariable "orvex_eden_fnc_json";
"orvex_eden" callExtension ["result", [_id, [_answer] call _json]];
