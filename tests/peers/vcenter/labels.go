package main

// The labels administrators keep on objects: machines in nested VM folders and custom attributes.

import (
	"fmt"
	"strings"

	"github.com/vmware/govmomi/object"
)

// CustomFieldDef is one custom attribute: its definition in the CustomFieldsManager and its values by object
// name (every object of that name gets the value).
type CustomFieldDef struct {
	Name string `json:"name"`
	// The managed object type the attribute applies to ("VirtualMachine", "HostSystem"); empty for every type.
	Type   string            `json:"type"`
	Values map[string]string `json:"values"`
}

// vmFolder is the folder at `path` ("prod/web") below the datacenter's VM folder, made on first use.
func (b *builder) vmFolder(dcc *dcContext, path string) (*object.Folder, error) {
	if f, ok := dcc.vmFolders[path]; ok {
		return f, nil
	}
	parent := dcc.folders.VmFolder
	if i := strings.LastIndex(path, "/"); i >= 0 {
		var err error
		if parent, err = b.vmFolder(dcc, path[:i]); err != nil {
			return nil, err
		}
	}
	name := path[strings.LastIndex(path, "/")+1:]
	if name == "" {
		return nil, fmt.Errorf("folder %q: empty folder name", path)
	}
	f, err := parent.CreateFolder(b.ctx, name)
	if err != nil {
		return nil, fmt.Errorf("folder %q: %v", path, err)
	}
	if dcc.vmFolders == nil {
		dcc.vmFolders = map[string]*object.Folder{}
	}
	dcc.vmFolders[path] = f
	b.remember(name, f.Reference())
	return f, nil
}

// customFields defines the scenario's custom attributes and sets their values, once every object exists.
func (b *builder) customFields(defs []CustomFieldDef) error {
	if len(defs) == 0 {
		return nil
	}
	m, err := object.GetCustomFieldsManager(b.client)
	if err != nil {
		return err
	}
	for i, d := range defs {
		if d.Name == "" {
			return fmt.Errorf("custom_fields[%d]: want a name", i)
		}
		def, err := m.Add(b.ctx, d.Name, d.Type, nil, nil)
		if err != nil {
			return fmt.Errorf("custom_fields[%d] %q: %v", i, d.Name, err)
		}
		for name, value := range d.Values {
			refs, ok := b.inv.byName[name]
			if !ok {
				return fmt.Errorf("custom_fields[%d] %q: no object named %q", i, d.Name, name)
			}
			for _, ref := range refs {
				if err := m.Set(b.ctx, ref, def.Key, value); err != nil {
					return fmt.Errorf("custom_fields[%d] %q on %q: %v", i, d.Name, name, err)
				}
			}
		}
	}
	return nil
}

// folderOf is where a machine is created: the folder its definition names, else the datacenter's VM folder.
func (b *builder) folderOf(dcc *dcContext, def *VMDef) (*object.Folder, error) {
	if def.Folder == "" {
		return dcc.folders.VmFolder, nil
	}
	return b.vmFolder(dcc, strings.Trim(def.Folder, "/"))
}
