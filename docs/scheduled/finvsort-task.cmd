@echo off
rem The command of the Task Scheduler task (finvsort-task.xml): runs finvsort.exe from the folder
rem of this file in the task's working folder, appends its console to the file of the day,
rem console-YYYY-MM-DD.txt there (the run log Log.txt holds the last run only), and ends with
rem finvsort's result, which the task shows as its "Last Run Result".
setlocal
set "day="
for /f %%d in ('powershell -NoProfile -Command "Get-Date -Format yyyy-MM-dd" 2^>nul') do set "day=%%d"
if not defined day set "day=undated"
"%~dp0finvsort.exe" >>"console-%day%.txt" 2>&1
exit /b %errorlevel%
