"""The console program and the package's engine as the tools use them:
where the program and the shipped profile are (`places`), a thrust profile
read as the program reads it (`profile`), a session of the program driven
through its dialogue (`dialogue`), flights on the engine read as the report
prints them (`engine`), and the work of many programs at once with its
stopping (`pool`)."""
