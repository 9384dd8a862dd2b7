// A library the module tests load at run time: two exports the way a setup
// INI names check and callback functions.
extern "C" __attribute__((visibility("default"))) int QuillaryVersionCheck(const wchar_t* param)
{
    return param && param[0] == L'y' ? 1 : 0;
}

extern "C" __attribute__((visibility("default"))) int QuillaryAnswer()
{
    return 42;
}
