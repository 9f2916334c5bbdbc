// Orvex Eden bridge: lets the community's mission tools work in the Eden editor through
// the launcher. The launcher writes this add-on; edits here are overwritten.

class CfgPatches
{
    class orvex_eden
    {
        name = "Orvex Eden bridge";
        units[] = {};
        weapons[] = {};
        requiredVersion = 2.06;
        requiredAddons[] = {"3DEN"};
        author = "SORVIK";
        is3DENmod = 1;
    };
};

class CfgFunctions
{
    class orvex_eden
    {
        tag = "orvex_eden";
        class bridge
        {
            file = "orvex\eden\functions";
            class start {};
            class handle {};
            class json {};
        };
    };
};

class Cfg3DEN
{
    class EventHandlers
    {
        class orvex_eden
        {
            init = "[] call (uiNamespace getVariable ['orvex_eden_fnc_start', {}])";
            onMissionNew = "[] call (uiNamespace getVariable ['orvex_eden_fnc_start', {}])";
            onMissionLoad = "[] call (uiNamespace getVariable ['orvex_eden_fnc_start', {}])";
            onTerrainNew = "[] call (uiNamespace getVariable ['orvex_eden_fnc_start', {}])";
            onMissionSave = "[] call (uiNamespace getVariable ['orvex_eden_fnc_start', {}])";
        };
    };
};
