#include "ui/Unit1.h"

#include "app/Startup.h"

int main(int argc, char *argv[])
{
    return RunProgram(argc, argv, [] {
        Application->Initialize();
        Application->CreateForm(Form1);
        return Application->Run();
    });
}
