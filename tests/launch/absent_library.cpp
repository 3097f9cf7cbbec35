// A DLL that its program's folder does not hold.
extern "C" __declspec(dllexport) int launch_absent_value() { return 1; }
